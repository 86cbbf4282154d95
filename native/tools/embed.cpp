// Build-time generator of embedded data.
//   embed assets OUT.cpp DIST_DIR       every file under DIST_DIR as one brotli stream
//   embed text OUT.cpp NAME=FILE...     text files as string constants
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_bytes(std::ostream& out, const std::string& data) {
  out << "{";
  for (size_t i = 0; i < data.size(); ++i) {
    if (i % 24 == 0) out << "\n";
    out << static_cast<unsigned>(static_cast<unsigned char>(data[i])) << ",";
  }
  out << "}";
}

std::string brotli(const std::string& in) {
  size_t out_size = BrotliEncoderMaxCompressedSize(in.size());
  std::string out(out_size ? out_size : 16, '\0');
  out_size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             in.size(), reinterpret_cast<const uint8_t*>(in.data()), &out_size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(out_size);
  return out;
}

// Writes OUT only when its content changes, so unchanged inputs rebuild nothing.
void write_if_changed(const fs::path& path, const std::string& text) {
  if (fs::exists(path) && read_file(path) == text) return;
  std::ofstream(path, std::ios::binary) << text;
}

int embed_assets(const fs::path& out_path, const fs::path& dist) {
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(dist)) {
    if (e.is_regular_file()) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  std::ostringstream out;
  out << "// Generated from the front-end build. Do not edit.\n"
         "#include \"lib/core/assets.h\"\n\nnamespace vantory {\nnamespace {\n";
  for (size_t i = 0; i < files.size(); ++i) {
    out << "const unsigned char kAsset" << i << "[] = ";
    write_bytes(out, brotli(read_file(files[i])));
    out << ";\n";
  }
  out << "const EmbeddedAsset kAssets[] = {\n";
  for (size_t i = 0; i < files.size(); ++i) {
    std::string key = "/" + fs::relative(files[i], dist).generic_string();
    out << "  {\"" << key << "\", kAsset" << i << ", sizeof(kAsset" << i << ")},\n";
  }
  out << "};\n}  // namespace\n\n"
         "const AssetTable FRONTEND_ASSETS{kAssets, sizeof(kAssets) / sizeof(kAssets[0])};\n"
         "}  // namespace vantory\n";
  write_if_changed(out_path, out.str());
  return 0;
}

int embed_text(const fs::path& out_path, int argc, char** argv) {
  std::ostringstream out;
  out << "// Generated. Do not edit.\n#include <string_view>\n\nnamespace vantory::embedded {\n";
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    auto eq = arg.find('=');
    if (eq == std::string::npos) throw std::runtime_error("expected NAME=FILE: " + arg);
    std::string data = read_file(arg.substr(eq + 1));
    out << "static const char k_" << arg.substr(0, eq) << "[] = ";
    write_bytes(out, data + std::string(1, '\0'));
    out << ";\nextern const std::string_view " << arg.substr(0, eq) << "{k_" << arg.substr(0, eq)
        << ", " << data.size() << "};\n";
  }
  out << "}  // namespace vantory::embedded\n";
  write_if_changed(out_path, out.str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc >= 4 && std::string(argv[1]) == "assets") return embed_assets(argv[2], argv[3]);
    if (argc >= 3 && std::string(argv[1]) == "text") return embed_text(argv[2], argc - 3, argv + 3);
    std::cerr << "usage: embed assets OUT.cpp DIST | embed text OUT.cpp NAME=FILE...\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "embed: " << e.what() << "\n";
    return 1;
  }
}

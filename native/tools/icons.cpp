// vantory-icons DIR: writes the application icon, drawn at each hicolor size, as
// DIR/NxN/apps/vantory.png.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "lib/core/config.h"

// Each size is drawn afresh, wrapped in a pixbuf and saved as PNG; the first failed save ends the
// run with 1, leaving the smaller sizes already written.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vantory-icons DIR\n");
    return 2;
  }
  for (int size : {16, 24, 32, 48, 64, 128, 256, 512}) {
    vantory::Rgba32Icon icon = vantory::draw_app_icon(size);
    std::string dir =
        std::string(argv[1]) + "/" + std::to_string(size) + "x" + std::to_string(size) + "/apps";
    // A failure here is not reported by itself; without the directory, the save below fails and
    // prints the path.
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // The pixbuf borrows the pixels without copying, so icon must outlive it. Rows are packed
    // RGBA: 16 pixels take 64 bytes.
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                 icon.height, icon.width * 4, nullptr, nullptr);
    GError* error = nullptr;
    std::string path = dir + "/vantory.png";
    bool saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
      std::fprintf(stderr, "vantory-icons: %s: %s\n", path.c_str(), error->message);
      g_error_free(error);
      return 1;
    }
  }
  return 0;
}

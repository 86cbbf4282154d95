// The shell's self-update service, "plugin:updater|<operation>".
//
// The manifest comes from the configured https endpoint (".../latest.json");
// a release counts only when its version is newer than the package version
// (1.4.1); an equal or older one is "no update". Packages are fetched over
// https only (no redirect away from https, certificates and host names
// verified) and kept only once their minisign signature verifies against the
// configured public key.
//
//   check {} → null when there is no newer release, else
//       {rid: number, version: "1.4.2", currentVersion: "1.4.1",
//        date: text | null (the manifest's pub_date), body: text | null (its notes),
//        rawJson: the whole manifest}
//     `rid` names the release in the calls below.
//
//   download {rid, onEvent: "<event name>"} → null once the package is down and
//     verified. While it runs, the calling window receives the event `onEvent`
//     (through the shell's event delivery, as `listen(onEvent, …)` sees it) with:
//       {event: "Started",  data: {contentLength: number | null}}  (null: unknown)
//       {event: "Progress", data: {chunkLength: number}}           (bytes since the last one)
//       {event: "Finished"}                                        (all bytes received)
//     then the signature is checked. Without `onEvent` no events are sent.
//
//   install {rid} → always fails here with "Installing updates is not supported
//     on Linux; download the package from the website" (the front end opens the
//     packages page instead).
//
//   download_and_install {rid, onEvent} → download as above, then install's error.
//
// Error texts (each call rejects with one line):
//   "Refused the update manifest address `<url>`: updates travel over https only"
//   "Refused the update package address `<url>`: updates travel over https only"
//   "Could not fetch the update manifest from `<url>`: <transport text>"
//     (also "...: the server answered 404", "...: it redirects away from https")
//   "Could not fetch the update package from `<url>`: <transport text>"
//   "The update manifest is not valid JSON" (and other "The update manifest …" texts)
//   "The update manifest has no package for `linux-x86_64`"
//   "The update package for `linux-x86_64` is not signed"
//   "The update package's signature is not valid: <reason>"
//   "There is no update with rid <rid>"
//   "The update with rid <rid> is already downloading"
#pragma once

#include <memory>

#include "shell/service.h"

namespace vantory::shell {

inline constexpr const char* kInstallUnsupported =
    "Installing updates is not supported on Linux; download the package from the website";

std::unique_ptr<Service> make_updater_service();

}  // namespace vantory::shell

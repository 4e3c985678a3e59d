// The files compiled into the program: the release notes that `version` prints.
#pragma once

#include "platform/embedded_fs.hpp"

namespace orvane::assets {

// The embedded tree: "/", "/release" and the file "/release/release_notes".
const embedded::FS& releaseFS();

}  // namespace orvane::assets

// Whole-file reads and the user's home directory.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

#include "platform/error.hpp"

namespace orvane::files {

// Size limits for readRegularFile by the kind of file. Each is far above
// what such a file holds in use and far below what would strain memory.
// A file holding one token or key (a JWT, a bearer token, a cached SSO token).
inline constexpr std::size_t kMaxTokenFileBytes = 1024 * 1024;
// PEM certificates: up to a system's whole bundle of authorities (Debian's is
// about 200 KiB).
inline constexpr std::size_t kMaxCertificateFileBytes = 8 * 1024 * 1024;
// An INI-style settings file such as the AWS config and credentials files.
inline constexpr std::size_t kMaxSettingsFileBytes = 4 * 1024 * 1024;

// Reads a whole file, without bounds: for the program's own use (tests,
// files the system provides); files a user names go through readRegularFile.
// A missing file gives "open PATH: no such file or directory"
// wrapping ErrNotExist() (one the user may not read wraps ErrPermission()); other
// failures "open PATH: REASON" or "read PATH: REASON".
Result<std::string> readFile(const std::string& path);

// Reads a whole regular file of at most `maxBytes` bytes, never waiting on a
// FIFO or device: anything else fails with "read PATH: not a regular file", a
// larger file with "read PATH: file is larger than N bytes". Opening fails as
// for readFile.
Result<std::string> readRegularFile(const std::string& path, std::size_t maxBytes);

// stat(2) of `path` (symbolic links followed). Fails with "stat PATH: REASON",
// wrapping ErrNotExist() or ErrPermission() where the reason is one of them.
Result<struct stat> statPath(const std::string& path);

// Creates the directory `dir` and its missing parents with `mode` (subject to
// the file-creation mask), like mkdir -p. An existing directory is success; an
// existing file of another kind fails with "mkdir PATH: not a directory".
Result<void> makeDirectories(const std::string& dir, mode_t mode);

// The value of an environment variable, or nothing when it is unset.
std::optional<std::string> getEnv(const char* name);

// The user's home directory from HOME; unset or empty is an error
// ("$HOME is not defined").
Result<std::string> homeDir();

}  // namespace orvane::files

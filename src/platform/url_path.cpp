/*
 * Works on slash-separated paths as plain text, without consulting a file system. cleanPath builds
 * its result in one forward pass, and joinPath glues its elements together and hands them to it.
 * resolvePath does not go through cleanPath: it merges the reference into the base first, then
 * removes the dot segments itself and, unlike cleaning, keeps a trailing slash.
 */
#include "platform/url_path.hpp"

namespace orvane::url {

std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  const std::size_t n = path.size();
  std::string out;
  std::size_t read = 0;
  // The length of `out` that a later ".." may not cut into: the root slash, or the leading ".."
  // elements of a relative path.
  std::size_t dotdot = 0;
  if (rooted) {
    out += '/';
    read = dotdot = 1;
  }
  while (read < n) {
    if (path[read] == '/') {
      ++read;
    } else if (path[read] == '.' && (read + 1 == n || path[read + 1] == '/')) {
      ++read;
    } else if (path[read] == '.' && path[read + 1] == '.' && (read + 2 == n || path[read + 2] == '/')) {
      read += 2;
      // Cuts back to the slash before the last element: for "a/b/.." `out` goes from "a/b" to "a".
      // At the root there is nothing to cut, so "/.." stays "/".
      if (out.size() > dotdot) {
        std::size_t end = out.size() - 1;
        while (end > dotdot && out[end] != '/') --end;
        out.resize(end);
      } else if (!rooted) {
        if (!out.empty()) out += '/';
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += '/';
      for (; read < n && path[read] != '/'; ++read) out += path[read];
    }
  }
  return out.empty() ? "." : out;
}

std::string joinPath(const std::vector<std::string>& elements) {
  std::string joined;
  bool any = false;
  for (const auto& element : elements) {
    if (!any && element.empty()) continue;
    if (any) joined += '/';
    joined += element;
    any = true;
  }
  return joined.empty() ? "" : cleanPath(joined);
}

std::string resolvePath(std::string_view base, std::string_view ref) {
  std::string full;
  if (ref.empty()) {
    full = base;
  } else if (ref[0] != '/') {
    const auto slash = base.rfind('/');
    full = std::string(slash == std::string_view::npos ? std::string_view() : base.substr(0, slash + 1));
    full += ref;
  } else {
    full = ref;
  }
  if (full.empty()) return "";
  std::string out = "/";
  bool first = true;
  std::string_view remaining = full;
  std::string_view element;
  bool found = true;
  while (found) {
    const auto slash = remaining.find('/');
    found = slash != std::string_view::npos;
    element = remaining.substr(0, slash);
    remaining = found ? remaining.substr(slash + 1) : std::string_view();
    if (element == ".") {
      first = false;
      continue;
    }
    if (element == "..") {
      const std::string written = out.substr(1);
      const auto index = written.rfind('/');
      out = "/";
      if (index == std::string::npos) {
        first = true;
      } else {
        out += written.substr(0, index);
      }
    } else {
      if (!first) out += '/';
      out += element;
      first = false;
    }
  }
  // A final dot segment stands for a directory, so the slash is put back: "/a/b/c" with ".." gives
  // "/a/".
  if (element == "." || element == "..") out += '/';
  // The empty element before a leading slash clears `first`, so an absolute path is built as "//a"
  // and loses one slash here.
  if (out.size() > 1 && out[1] == '/') out.erase(0, 1);
  return out;
}

}  // namespace orvane::url

// The INI dialect of the AWS shared credentials and config files.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace orvane::aws {

// The settings of one section, keys in lower case.
using IniSection = std::map<std::string, std::string>;
// Sections by their name as written between the brackets (trimmed).
using IniFile = std::map<std::string, IniSection>;

// Parses the text of a shared credentials or config file: "[section]" headers,
// "key = value" settings, whole-line comments starting with "#" or ";". An
// indented block under a setting with an empty value ("s3 =" followed by
// "  key = value" lines) is a nested group that credentials never use; it is
// skipped. A repeated section adds to the first one; a repeated key replaces
// the earlier value. `name` names the file in messages: "unable to parse NAME:
// line N: ...".
Result<IniFile> parseIni(std::string_view text, std::string_view name);

}  // namespace orvane::aws

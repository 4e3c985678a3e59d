#include "credstore/json_format.hpp"

#include "platform/format.hpp"
#include "platform/strict_json.hpp"

namespace orvane::credstore {
namespace {

using strict_json::Json;

Result<Json> encodeTime(const time_text::OffsetTime& time) {
  TRY_ASSIGN(std::string text, time_text::formatRFC3339Nano(time));
  return Json(std::move(text));
}

Result<void> decodeTime(const Json& value, const std::string& path, time_text::OffsetTime& out) {
  if (value.is_null()) return ok();
  if (!value.is_string()) {
    return fail(
        format("json: cannot unmarshal %s into field %s of type time", strict_json::kindOf(value), path));
  }
  auto parsed = time_text::parseRFC3339(value.get<std::string>());
  if (!parsed) return fail(errorf("json: field %s: %w", path, parsed.error()));
  out = *parsed;
  return ok();
}

strict_json::Field stringField(std::string_view key, std::string& out) {
  return {key, [&out](const Json& v, const std::string& p) { return strict_json::decodeString(v, p, out); }};
}

strict_json::Field timeField(std::string_view key, time_text::OffsetTime& out) {
  return {key, [&out](const Json& v, const std::string& p) { return decodeTime(v, p, out); }};
}

Result<void> decodeSTSRecords(const Json& value, const std::string& path,
                              std::vector<STSTokenJSONRecord>& out) {
  if (value.is_null()) {
    out.clear();
    return ok();
  }
  if (!value.is_array()) {
    return fail(format("json: cannot unmarshal %s into field %s of type []STSTokenJSONRecord",
                       strict_json::kindOf(value), path));
  }
  std::vector<STSTokenJSONRecord> records(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto& record = records[i];
    TRY(strict_json::decodeObject(
        value[i], "STSTokenJSONRecord",
        {stringField("audience", record.Audience), timeField("token_expiry", record.TokenExpiry),
         stringField("token", record.Token)},
        format("%s[%d]", path, i)));
  }
  out = std::move(records);
  return ok();
}

}  // namespace

Result<std::string> encodeLoginTokenFile(const LoginTokenJSONRecord& record) {
  Json out = Json::object();
  out["version"] = record.Version;
  TRY_ASSIGN(out["token_expiry"], encodeTime(record.TokenExpiry));
  out["token"] = record.Token;
  return strict_json::dumpCompact(out);
}

Result<std::string> encodeSTSTokenRecordsFile(const STSTokenRecordsFile& file) {
  Json tokens = Json::array();
  for (const auto& record : file.STSTokens) {
    Json item = Json::object();
    item["audience"] = record.Audience;
    TRY_ASSIGN(item["token_expiry"], encodeTime(record.TokenExpiry));
    item["token"] = record.Token;
    tokens.push_back(std::move(item));
  }
  Json out = Json::object();
  out["version"] = file.Version;
  out["tokens"] = std::move(tokens);
  return strict_json::dumpCompact(out);
}

Result<LoginTokenJSONRecord> decodeLoginTokenFile(std::string_view text) {
  TRY_ASSIGN(const Json value, strict_json::parseFirstValue(text));
  LoginTokenJSONRecord record;
  TRY(strict_json::decodeObject(
      value, "LoginTokenJSONRecord",
      {stringField("version", record.Version), timeField("token_expiry", record.TokenExpiry),
       stringField("token", record.Token)}));
  return record;
}

Result<STSTokenRecordsFile> decodeSTSTokenRecordsFile(std::string_view text) {
  TRY_ASSIGN(const Json value, strict_json::parseFirstValue(text));
  STSTokenRecordsFile file;
  TRY(strict_json::decodeObject(
      value, "STSTokenRecordsFile",
      {stringField("version", file.Version), {"tokens", [&file](const Json& v, const std::string& p) {
                                                return decodeSTSRecords(v, p, file.STSTokens);
                                              }}}));
  return file;
}

}  // namespace orvane::credstore

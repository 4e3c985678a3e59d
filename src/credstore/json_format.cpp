/*
 * Converts the store records to compact JSON text and back. Writing builds the JSON key by key in
 * the encode functions, while reading goes through the recordTable overloads, which tie key names
 * to struct members for record_codec::decodeValue. Each key is therefore spelled twice, and
 * renaming it on one side only makes the strict reader refuse what the writer produces. Expiry
 * times pass through encodeTime and decodeTime in both records.
 */
#include "credstore/json_format.hpp"

#include "platform/format.hpp"
#include "platform/record_codec.hpp"

namespace orvane::credstore {
namespace {

using record_codec::Json;

Result<Json> encodeTime(const time_text::OffsetTime& time) {
  TRY_ASSIGN(std::string text, time_text::formatRFC3339Nano(time));
  return Json(std::move(text));
}

// How the store's files are read: only the keys a record declares, list
// items named by their index in messages.
const record_codec::Dialect kStoreFiles{
    .strict = true,
    .indexListItems = true,
    .place = [](std::string_view record, std::string_view path, std::string_view target, bool recordTarget) {
      // With recordTarget set, `target` is ignored: an empty path gives "a value of type
      // LoginTokenJSONRecord", and a path p gives "a value of type LoginTokenJSONRecord.p".
      if (recordTarget)
        return format("a value of type %s",
                      path.empty() ? std::string(record) : format("%s.%s", record, path));
      return format("field %s.%s of type %s", record, path, target);
    }};

Result<void> decodeTime(const Json& value, const record_codec::Location& where, time_text::OffsetTime& out) {
  // A null succeeds and leaves `out` at the value it already had; anything else must be a string
  // in RFC 3339 form.
  if (value.is_null()) return ok();
  if (!value.is_string()) return fail(record_codec::typeError(value, where, "time"));
  auto parsed = time_text::parseRFC3339(value.get<std::string>());
  if (!parsed) return fail(errorf("json: field %s.%s: %w", where.record, where.path, parsed.error()));
  out = *parsed;
  return ok();
}

template <class R>
record_codec::Field<R> timeField(const char* key, time_text::OffsetTime R::*member) {
  // The lambda copies the member pointer because it runs after timeField has returned, once a
  // record is being decoded.
  return {key, [member](const Json& v, const record_codec::Location& w, R& r) {
            return decodeTime(v, w, r.*member);
          }};
}

}  // namespace

// The pointer is never read: its type alone selects the overload, so the argument may be null.
record_codec::Table<LoginTokenJSONRecord> recordTable(const LoginTokenJSONRecord*) {
  using R = LoginTokenJSONRecord;
  using namespace record_codec;
  return {"LoginTokenJSONRecord",
          {textField("version", &R::Version), timeField("token_expiry", &R::TokenExpiry),
           textField("token", &R::Token)}};
}

record_codec::Table<STSTokenJSONRecord> recordTable(const STSTokenJSONRecord*) {
  using R = STSTokenJSONRecord;
  using namespace record_codec;
  return {"STSTokenJSONRecord",
          {textField("audience", &R::Audience), timeField("token_expiry", &R::TokenExpiry),
           textField("token", &R::Token)}};
}

record_codec::Table<STSTokenRecordsFile> recordTable(const STSTokenRecordsFile*) {
  using R = STSTokenRecordsFile;
  using namespace record_codec;
  return {"STSTokenRecordsFile",
          {textField("version", &R::Version), recordListField("tokens", &R::STSTokens)}};
}

Result<std::string> encodeLoginTokenFile(const LoginTokenJSONRecord& record) {
  Json out = Json::object();
  out["version"] = record.Version;
  TRY_ASSIGN(out["token_expiry"], encodeTime(record.TokenExpiry));
  out["token"] = record.Token;
  return record_codec::dumpCompact(out);
}

Result<std::string> encodeSTSTokenRecordsFile(const STSTokenRecordsFile& file) {
  Json tokens = Json::array();
  for (const auto& record : file.STSTokens) {
    Json item = Json::object();
    item["audience"] = record.Audience;
    // One expiry that cannot be written fails the whole file, so a list with a record silently
    // dropped never comes out.
    TRY_ASSIGN(item["token_expiry"], encodeTime(record.TokenExpiry));
    item["token"] = record.Token;
    tokens.push_back(std::move(item));
  }
  Json out = Json::object();
  out["version"] = file.Version;
  out["tokens"] = std::move(tokens);
  return record_codec::dumpCompact(out);
}

Result<LoginTokenJSONRecord> decodeLoginTokenFile(std::string_view text) {
  TRY_ASSIGN(const Json value, record_codec::parseFirstValue(text));
  return record_codec::decodeValue<LoginTokenJSONRecord>(value, kStoreFiles);
}

Result<STSTokenRecordsFile> decodeSTSTokenRecordsFile(std::string_view text) {
  TRY_ASSIGN(const Json value, record_codec::parseFirstValue(text));
  return record_codec::decodeValue<STSTokenRecordsFile>(value, kStoreFiles);
}

}  // namespace orvane::credstore

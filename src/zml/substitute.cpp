#include "zml/substitute.h"

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "codec/encode_decode.h"
#include "request/template_engine.h"
#include "request/request.h"
#include "request/tag_result_filter.h"
#include "string/ascii_compare.h"
#include "variable/reference_text.h"
#include "zml/custom_tag_call.h"
#include "zml/engine.h"
#include "zml/keywords.h"
#include "zml/parsed_text.h"
#include "zml/sql_quotes.h"
#include "zml/tag_iterator.h"
#include "zml/tag_registry.h"

namespace quorvel {

namespace {

// Error recorded when tag evaluations nest too deeply.
constexpr int kNestingError = -20;

// Substitutions running on this thread, one inside the other (attribute
// values, META results, branches).
thread_local int t_substitutionDepth = 0;

class DepthGuard {
public:
  DepthGuard() { ++t_substitutionDepth; }
  ~DepthGuard() { --t_substitutionDepth; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
};

// The request's per-tag state, restored however the tag ends.
class TagScope {
public:
  TagScope(Request& request, int encoding)
      : request_(request), savedEncoding_(request.GetCurrentEncoding()) {
    request_.SetCurrentEncoding(encoding);
    request_.SetTagNestingDepth(request_.GetTagNestingDepth() + 1);
  }
  ~TagScope() {
    request_.SetCurrentEncoding(savedEncoding_);
    request_.SetTagNestingDepth(request_.GetTagNestingDepth() - 1);
  }
  TagScope(const TagScope&) = delete;
  TagScope& operator=(const TagScope&) = delete;

private:
  Request& request_;
  int savedEncoding_;
};

void HtmlEncode(Request& request, codec::EncodeDecode& coder) {
  ZoText setting;
  const bool xml = request.ReadSetting("HTMLEncodeSQ", setting) && setting == "true";
  coder.Encode(xml ? codec::EncodeDecode::kXml : codec::EncodeDecode::kHtml);
}

// Doubles quotes. Inside a statement (sql), first backslashes when the
// DBMS reads them as escapes (a backslash before a doubled quote would
// otherwise end the literal there); those DBMS (MySQL, MariaDB) also take a
// double-quoted text for a literal, so its double quotes are escaped with a
// backslash, which reads the same between either quotes. On the other DBMS
// double quotes are marked for the whole statement to write as their place
// needs (zml/sql_quotes.h).
void EscapeForSql(ZoText& result, codec::EncodeDecode& coder, bool sql) {
  const zml::SqlQuoting quoting = sql ? zml::SqlStatementScope::Current() : zml::SqlQuoting::kNone;
  if (quoting == zml::SqlQuoting::kBackslashes) {
    result.ReplaceAll(ZoText("\\"), ZoText("\\\\"));
    result.ReplaceAll(ZoText("\""), ZoText("\\\""));
  } else if (quoting == zml::SqlQuoting::kMarkedDoubleQuotes) {
    zml::MarkDoubleQuotes(result);
  }
  coder.Encode(codec::EncodeDecode::kSql);
}

// Encodes a tag's non-empty result by its ENCODING code.
// sql is the tag's SQL state [0], which a tag that already escaped its
// result clears. True when the result was HTML-encoded, so holds no tag.
bool EncodeResult(Request& request, ZoText& result, int code, bool htmlContext, bool valuesOnly,
                  const zml::SubstitutionFlags& flags, bool sql) {
  using codec::EncodeDecode;
  EncodeDecode coder(&result);
  bool html = false;
  // Codes whose own encoding leaves quotes in place are SQL-escaped after it
  // inside an SQL statement, so that no encoding lets an apostrophe through.
  bool sqlAfter = false;
  switch (code) {
    case codec::kEncodingUrl:
      coder.Encode(EncodeDecode::kUrl);
      sqlAfter = true;
      break;
    case codec::kEncodingMeta:
    case codec::kEncodingMetaHtml: {
      zml::SubstitutionFlags inner = flags;
      inner.sql = sql;
      SubstituteMetaTags(&request, result, kWholeText, valuesOnly, code == codec::kEncodingMetaHtml,
                         inner);
      html = code == codec::kEncodingMetaHtml && htmlContext;
      if (html) HtmlEncode(request, coder);
      break;
    }
    case codec::kEncodingMultilineHtml:
      html = htmlContext;
      if (html) HtmlEncode(request, coder);
      coder.Encode(EncodeDecode::kLineBreaks);
      sqlAfter = true;
      break;
    case codec::kEncodingMultiline:
      coder.Encode(EncodeDecode::kLineBreaks);
      sqlAfter = true;
      break;
    case codec::kEncodingJavaScript:
      coder.Encode(EncodeDecode::kJavaScript);
      sqlAfter = true;
      break;
    case codec::kEncodingJson:
      coder.Encode(EncodeDecode::kJson);
      sqlAfter = true;
      break;
    case codec::kEncodingCdata:
      coder.Encode(EncodeDecode::kCdata);
      sqlAfter = true;
      break;
    default:
      if (code == codec::kEncodingSql || sql) {
        EscapeForSql(result, coder, sql);
      } else if (code == codec::kEncodingUnHtml) {
        coder.Decode(EncodeDecode::kHtml);
      } else if (htmlContext) {
        HtmlEncode(request, coder);
        html = true;
      }
      break;
  }
  if (sqlAfter && sql) EscapeForSql(result, coder, true);
  return html;
}

// The request's templates (the header block, the user-key and reference
// templates, settings' values) come back with the same bytes on every
// request: each thread keeps the forms of the last few it saw twice.
class TemplateForms {
public:
  std::shared_ptr<const zml::ParsedText> Find(const ZoText& text) {
    const char* chars = text.GetData();
    const size_t length = text.GetUsableDataSize();
    if (length == 0 || length > kLongest || FindTagOpener(chars, length, 0) == ZoData::npos) return nullptr;
    for (Entry& entry : entries_) {
      if (entry.text.size() != length || std::memcmp(entry.text.data(), chars, length) != 0) continue;
      if (!entry.form) entry.form = zml::ParsedText::Parse(chars, length);
      return entry.form;
    }
    // Seen once: only its bytes are kept, so a text used once costs no parse.
    Entry& entry = entries_[next_];
    next_ = (next_ + 1) % entries_.size();
    entry.text.assign(chars, length);
    entry.form.reset();
    return nullptr;
  }

private:
  static constexpr size_t kLongest = 16384;
  struct Entry {
    std::string text;
    std::shared_ptr<const zml::ParsedText> form;
  };
  std::array<Entry, 8> entries_;
  size_t next_ = 0;
};

thread_local TemplateForms t_templateForms;

void SubstituteForRequest(Request& request, ZoText& text, bool valuesOnly, bool renderAsText) {
  // Held for the call: a nested template may take the form's place.
  const std::shared_ptr<const zml::ParsedText> form = t_templateForms.Find(text);
  zml::SubstitutionFlags flags;
  flags.renderAsText = renderAsText;
  SubstituteMetaTags(&request, text, kWholeText, valuesOnly, false, flags, form.get());
}

}  // namespace

namespace zml {

int GetEncodingCode(const char* word, size_t length) {
  using namespace codec;
  static const struct {
    int ordinal;
    int code;
  } kWords[] = {
      {keywords::kNone, kEncodingNone},          {keywords::kHtml, kEncodingHtml},
      {keywords::kMultiline, kEncodingMultiline}, {keywords::kMultilineHtml, kEncodingMultilineHtml},
      {keywords::kMeta, kEncodingMeta},          {keywords::kMetaHtml, kEncodingMetaHtml},
      {keywords::kUrl, kEncodingUrl},            {keywords::kJavaScript, kEncodingJavaScript},
      {keywords::kSql, kEncodingSql},            {keywords::kCdata, kEncodingCdata},
      {keywords::kUnHtml, kEncodingUnHtml},      {keywords::kJson, kEncodingJson},
  };
  if (word == nullptr || length == 0) return kEncodingNone;
  for (const auto& entry : kWords) {
    if (keywords::Is(word, length, entry.ordinal)) return entry.code;
  }
  return kEncodingNone;
}

void SubstituteTemplateText(Request& request, ZoText& text, bool valuesOnly, bool renderAsText) {
  SubstituteForRequest(request, text, valuesOnly, renderAsText);
}

}  // namespace zml

void SubstituteMetaTags(Request* request, ZoText& text, size_t end, bool valuesOnly,
                        bool htmlCaller, bool renderAsText, bool sql) {
  zml::SubstitutionFlags flags;
  flags.renderAsText = renderAsText;
  flags.sql = sql;
  SubstituteMetaTags(request, text, end, valuesOnly, htmlCaller, flags);
}

void SubstituteMetaTags(Request* request, ZoText& text, size_t end, bool valuesOnly,
                        bool htmlCaller, zml::SubstitutionFlags& flags) {
  SubstituteMetaTags(request, text, end, valuesOnly, htmlCaller, flags, nullptr);
}

void SubstituteMetaTags(Request* request, ZoText& text, size_t end, bool valuesOnly,
                        bool htmlCaller, zml::SubstitutionFlags& flags,
                        const zml::ParsedText* parsed) {
  if (request == nullptr || text.GetUsableDataSize() == 0) return;
  // Most texts handed here (attribute values, variable values) hold no tag:
  // they are left at once, unless nesting too deep is to be reported.
  const bool formGiven = parsed != nullptr;
  if (!formGiven && t_substitutionDepth < zml::kMaxTagNesting &&
      FindTagOpener(text.GetData(), text.GetUsableDataSize(), 0) == ZoData::npos)
    return;
  if (!formGiven) parsed = zml::ParsedFormOffer::Find(text.GetData(), text.GetUsableDataSize());
  if (parsed != nullptr &&
      (zml::InPlaceScanScope::Active() || !parsed->Matches(text.GetData(), text.GetUsableDataSize())))
    parsed = nullptr;
  DepthGuard depth;
  if (t_substitutionDepth > zml::kMaxTagNesting) {
    request->AddError(kNestingError, nullptr);
    return;
  }
  // A form handed in that does not fit leaves the text to be scanned.
  if (formGiven && parsed == nullptr &&
      FindTagOpener(text.GetData(), text.GetUsableDataSize(), 0) == ZoData::npos)
    return;
  CTagIterator it(&text, parsed);
  if (!it.NextTag()) return;
  // Once per substitution: the built-in tags of the request's engine.
  const zml::Engine* engine = zml::Engine::Of(*request);
  const TagRegistry* tags = engine != nullptr ? &engine->Tags() : nullptr;
  const char* const encodingName = zml::keywords::AttributeName(zml::keywords::kAttrEncoding);
  ZoText result;
  ZoText encoding;
  while (it.GetPosition() < end) {
    char sqlState[2];
    sqlState[0] = flags.sql ? 1 : 0;
    sqlState[1] = request->IsResultEncoded() ? 1 : 0;
    request->SetResultEncoded(false);
    result.Clear();

    const ZoText& name = it.GetName();
    const zml::ParsedOpener* known = it.GetParsedOpener();
    zml::Tag* tag = tags == nullptr    ? nullptr
                    : known != nullptr ? tags->AtSlot(known->slot)
                                       : tags->Find(name.GetTextEx(), name.GetUsableDataSize());
    int code = codec::kEncodingNone;
    // A name that is no keyword may be a custom tag of a package.
    std::optional<zml::CustomTagCall> custom;
    if (tag == nullptr) custom.emplace(request, name, engine != nullptr ? engine->GetCustomTagSets() : nullptr);
    if (known != nullptr && known->encodingGiven) {
      code = known->encodingCode;
    } else if (known == nullptr && it.GetAttribute(encodingName, 0, encoding, true)) {
      code = zml::GetEncodingCode(encoding.GetTextEx(), encoding.GetUsableDataSize());
    } else if (custom && custom->IsDefined()) {
      const ZoText& word = custom->GetEncoding();
      code = zml::GetEncodingCode(word.GetTextEx(), word.GetUsableDataSize());
    }
    bool htmlContext = htmlCaller || code == codec::kEncodingHtml ||
                       code == codec::kEncodingMultilineHtml || code == codec::kEncodingMetaHtml;

    // A block tag may move the iterator on: the name is kept for the filter.
    const bool filtered = request->GetTagResultFilters() != 0;
    ZoText filteredName;
    if (filtered) filteredName = name;
    bool produced = false;
    {
      TagScope scope(*request, code);
      // The tag's attribute values that hold tags are substituted from
      // their parsed forms.
      zml::ParsedFormOffer offer(parsed, known);
      if (tag != nullptr) {
        produced = tag->Evaluate(valuesOnly, &result, &it, &htmlContext, &flags, sqlState, request);
      } else if (custom->IsDefined()) {
        produced = custom->Evaluate(valuesOnly, &result, &it, &htmlContext, &flags, request);
      }
    }
    request->ReleaseHeldVariables();

    if (request->GetErrorCount() != 0) {
      if (request->GetTagNoteFlag()) {
        // One character more than a note keeps, so the note shows it was cut.
        ZoText tagText;
        it.GetTagText(tagText, Request::kMetaStackTextLimit + 1);
        request->NoteTag(it.GetName(), tagText, static_cast<int>(it.GetLineNumber()));
      }
      if (request->Actions().IsAbort()) {
        text.Clear();
        return;
      }
      request->Actions().SetCleanRun(false);
    }

    if (produced) {
      const bool sql = sqlState[0] != 0;
      bool htmlEncoded = false;
      if (!request->IsResultEncoded() && (code != codec::kEncodingNone || sql) &&
          result.GetUsableDataSize() != 0) {
        htmlEncoded = EncodeResult(*request, result, code, htmlContext, valuesOnly, flags, sql);
      }
      if (filtered) FilterTagResult(*request, filteredName, result, htmlEncoded);
      const size_t position = it.GetPosition();
      const size_t tagLength = it.GetTagLength();
      const size_t resultLength = result.GetUsableDataSize();
      text.ReplaceText(position, tagLength, result);
      it.NoteReplaced(position, tagLength, resultLength);
      it.Seek(position + resultLength);
      if (end != kWholeText) {
        // An end inside the replaced tag moves to the start of the result.
        end = end + resultLength >= tagLength ? end + resultLength - tagLength : position;
      }
    }
    request->SetResultEncoded(sqlState[1] != 0);
    if (!it.NextTag()) break;
  }
}

void SubstituteResultPass(Request& request, ZoText& text, const MetaTagPassOptions& options) {
  TagResultFilterScope scope(request, options.neutraliseRequestText ? kFilterRequestText : 0u);
  zml::SubstitutionFlags flags;
  flags.renderAsText = options.showVariables;
  SubstituteMetaTags(&request, text, kWholeText, false, options.htmlEncode, flags,
                     zml::ParsedText::Of(options.parsedForm));
  // Whatever road a reference took into the answer (a text that holds one,
  // a value from a database), its scope's key stays in the server.
  if (options.showVariables) variable::NameReferences(text);
}

}  // namespace quorvel

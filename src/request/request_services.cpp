// Small services of the running request for tags and actions: formats and
// the current time, timers, temporary names, result-set name and start row,
// loop state, the current action and file, paths and the navigation form.
#include <cstring>
#include <ctime>

#include "request/request.h"
#include "request/request_application.h"
#include "variable/variable_store.h"
#include "variable/variable_store_service.h"

namespace quorvel {

namespace {

constexpr size_t kFormatLimit = 254;
constexpr size_t kFormattedLimit = 127;

}  // namespace

void Request::GetDateFormat(ZoText& out) {
  if (!ReadSetting("dateFormat", out) || out.GetSize() == 0) application_.GetDefaultDateFormat(out);
}

void Request::GetTimeFormat(ZoText& out) {
  if (!ReadSetting("timeFormat", out) || out.GetSize() == 0) application_.GetDefaultTimeFormat(out);
}

void Request::GetTimestampFormat(ZoText& out) {
  if (!ReadSetting("timestampFormat", out) || out.GetSize() == 0) {
    application_.GetDefaultTimestampFormat(out);
  }
}

void Request::FormatCurrent(ZoText& out, ZoText& format, const ZoText& extra,
                            const ZoText& fallback) {
  ZoText f(format);
  if (f.GetSize() != 0) {
    if (extra.GetSize() != 0) {
      f += " ";
      f += extra;
    }
    f.StripQuotes();
    SubstituteTemplate(f);
  }
  if (f.GetSize() == 0) f = fallback;
  out.Clear();
  // A format longer than the fixed buffer gives nothing rather than a cut one.
  if (f.GetSize() > kFormatLimit) return;
  f.ReplaceAll(ZoText("%Z"), ZoText(""), true);
  if (f.GetSize() == 0) return;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) return;
  char buffer[kFormattedLimit + 1];
  const size_t n = std::strftime(buffer, sizeof buffer, f.GetTextEx(), &local);
  if (n == 0) return;
  out.Append(buffer, n);
}

void Request::FormatCurrentDate(ZoText& out, ZoText& format, ZoText& extra) {
  ZoText fallback;
  GetDateFormat(fallback);
  FormatCurrent(out, format, extra, fallback);
}

void Request::FormatCurrentTime(ZoText& out, ZoText& format, ZoText& extra) {
  ZoText fallback;
  GetTimeFormat(fallback);
  FormatCurrent(out, format, extra, fallback);
}

void Request::FormatCurrentTimestamp(ZoText& out, ZoText& format, ZoText& extra) {
  ZoText fallback;
  GetTimestampFormat(fallback);
  FormatCurrent(out, format, extra, fallback);
}

bool Request::GetTimer(const char* name, unsigned* start) const {
  if (name == nullptr) return false;
  for (const Timer& timer : timers_) {
    if (timer.name == name) {
      if (start != nullptr) *start = timer.start;
      return true;
    }
  }
  return false;
}

void Request::StartTimer(const char* name) { SetTimer(name, GetTickCountEx()); }

void Request::SetTimer(const char* name, unsigned start) {
  if (name == nullptr) return;
  for (Timer& timer : timers_) {
    if (timer.name == name) {
      timer.start = start;
      return;
    }
  }
  timers_.push_back(Timer{ZoText(name), start});
}

void Request::MakeTempVariableName(ZoText& out) {
  out.Format("__t%u", tempNameCounter_);
  ++tempNameCounter_;
}

void Request::GetCurrentActionName(ZoText& out) {
  out.Clear();
  if (actionRun_ != nullptr && actionRun_->HasCurrentAction()) {
    actionRun_->GetCurrentActionName(out);
  }
}

void Request::GetCurrentFileName(ZoText& out) {
  out.Clear();
  if (actionRun_ != nullptr) actionRun_->GetCurrentFilePath(out);
}

void Request::GetCurrentFileDirectory(ZoText& out) {
  out.Clear();
  if (actionRun_ != nullptr) actionRun_->GetCurrentFileDirectory(out);
}

void Request::GetActionPath(ZoText& out) {
  out = attributes_[kAttrActionPath];
  out.ReplaceAll(ZoText(":"), ZoText("/"), true);
  if (out.GetSize() != 0 && out.GetTextEx()[0] != '/') {
    ZoText slashed("/");
    slashed += out;
    out = slashed;
  }
  if (out.GetSize() != 0 && out.GetTextEx()[out.GetSize() - 1] == '/') {
    out.Truncate(0, out.GetSize() - 1);
  }
}

void Request::GetScriptName(ZoText& out) { out = attributes_[kAttrScriptName]; }

void Request::WriteNavigationForm(ZoText& out, const ZoText& label, const ZoText& argumentName,
                                  const ZoText& extraArguments, const ZoText& trailer,
                                  const ZoText& imagePath, bool forward) {
  // The page value names the start row of the page the button leads to, so
  // that a page can step through its results; the count is the page size:
  // that of the last row window, else the maxRows setting.
  unsigned long startRow = actions_.GetStartRowText().GetTextAsULong();
  if (startRow == 0) startRow = 1;
  const long long windowSize = actions_.GetPageSize();
  unsigned long pageSize = windowSize > 0 ? static_cast<unsigned long>(windowSize) : 0;
  if (pageSize == 0) {
    ZoText maxRows;
    ReadSetting("maxRows", maxRows);
    pageSize = maxRows.GetTextAsULong();
    if (pageSize == 0) pageSize = 10;
  }
  out.Clear();
  if (forward && IsLastPage(startRow, pageSize)) return;
  unsigned long page = forward ? startRow + pageSize : (startRow > pageSize ? startRow - pageSize : 1);

  ZoText path;
  GetActionPath(path);
  ZoText file;
  GetCurrentFileName(file);

  out = "<FORM METHOD=POST ACTION=\"";
  out += path;
  out += file;
  out += "?";
  out += argumentName;
  out.AppendFormat("=%lu", page);
  if (extraArguments.GetSize() != 0) {
    out += "&";
    out += extraArguments;
  }
  out += "\"><INPUT TYPE=";
  if (imagePath.GetSize() != 0) {
    out += "IMAGE SRC=\"";
    out += imagePath;
    out += "\" VALUE=\"";
  } else {
    out += "SUBMIT VALUE=\"";
  }
  // The label may hold one integer conversion; anything else in it is
  // written as it stands, never used as a format.
  const char* text = label.GetTextEx();
  const char* conversion = std::strstr(text, "%d");
  if (conversion != nullptr) {
    out.Append(text, static_cast<size_t>(conversion - text));
    out.AppendFormat("%lu", pageSize);
    out += conversion + 2;
  } else {
    out += label;
  }
  out += "\">";
  if (trailer.GetSize() != 0) out += trailer;
  out += "</FORM>";
}

bool Request::IsLastPage(unsigned long startRow, unsigned long pageSize) {
  // A window without limit held every row.
  const long long pageRows = actions_.GetPageRows();
  const long long windowSize = actions_.GetPageSize();
  if (windowSize == 0) return true;
  // The search's count, when it made one, else a page that came out short.
  RequestDataSources* link = GetDataSources();
  data_source::DataSource* source = actions_.GetCurrentDataSource();
  const int32_t total = link != nullptr && source != nullptr ? link->GetTotalRowCount(*source) : -1;
  if (total >= 0) return startRow - 1 + pageSize >= static_cast<unsigned long>(total);
  return windowSize > 0 && pageRows >= 0 && pageRows < windowSize;
}

void Request::GetFeatureSwitch(const ZoText& name, ZoText& out) {
  ZoText system;
  ReadSystemSetting(name.GetTextEx(), system);
  out = system;
  if (applicationKey_.GetSize() == 0 || !(system == "on")) return;
  VariableStoreService* service = GetVariableService();
  if (service == nullptr) return;
  ZoText value;
  if (service->GetVariableText(this, name, applicationKey_, value) == 0 && value.GetSize() != 0) {
    out = value;
  }
}

}  // namespace quorvel

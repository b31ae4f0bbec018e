/*
 * Turns a stored presentation action into an include metatag at the moment its output is asked
 * for. ReadElement fills the page path, the server path and the flag from the action's element,
 * and the other methods only read them. The flag alone decides whether the include starts from the
 * server path; the log label goes by whether that path is empty.
 */
#include "zaf/actions/presentation_action.h"

#include "xml/dom1/element.h"
#include "xml/dom1/element_helpers.h"
#include "zaf/request_access.h"
#include "zaf/tag_engine_link.h"
#include "zaf/zaf_errors.h"

namespace quorvel::zaf::actions {

bool PresentationAction::Specification::Equals(const Action::Specification& other) const {
  if (!Action::Specification::Equals(other)) return false;
  const auto* page = dynamic_cast<const Specification*>(&other);
  return page && SameText(fPagePath, page->fPagePath) && SameText(fServerPath, page->fServerPath) &&
         fUseOther == page->fUseOther;
}

void PresentationAction::Specification::GetLogLabel(ZoText& prefix, ZoText& detail) const {
  prefix = "[Presentation Action] ";
  detail = "to";
  if (fPagePath.GetUsableDataSize() == 0) {
    detail += " ";
  } else if (fServerPath.GetUsableDataSize() > 0) {
    detail += " ";
    detail += fPagePath;
    detail += " at ";
    detail += fServerPath;
  } else {
    detail += " the beginning of ";
    detail += fPagePath;
  }
}

ZoText& PresentationAction::Specification::GetOutputText(ZoText& out, Request* request) const {
  out.Clear();
  // Without application files there is no page to include.
  if (!HasApplicationFiles(request)) return out;
  out = "<@INCLUDE ";
  // No separator is put between the two parts, so the paths must carry it: server path "/a/" and
  // page path "b.htm" give <@INCLUDE /a/b.htm>.
  out += fUseOther ? fServerPath : ZoText("<@APPFILEPATH>");
  out += fPagePath;
  out += ">";
  return out;
}

int PresentationAction::Specification::ReadElement(xml::dom1::Document* document, xml::dom1::Element* action,
                                                   xml::dom1::Element* outputs, xml::dom1::Element* dataSources,
                                                   const Action::NameMangler& mangler) {
  if (!action) return kErrBadFormat;
  // Set only when the attribute reads "True"; otherwise the include uses the application file path
  // metatag, even if a server path is stored.
  fUseOther = action->getAttribute("UseOther", "True");
  xml::dom1::GetChildElementText(action, "PagePath", fPagePath);
  xml::dom1::GetChildElementText(action, "ServerPath", fServerPath);
  return Action::Specification::ReadElement(document, action, outputs, dataSources, mangler);
}

}  // namespace quorvel::zaf::actions

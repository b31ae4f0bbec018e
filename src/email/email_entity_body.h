#pragma once
// Base of every MIME body. A body is held exactly as it travels (in its
// transfer encoding); decoding happens only on request.
#include "string/zo_data.h"
#include "string/zo_text.h"

namespace quorvel::email {

class EmailEntity;
class EmailHeader;

// Called for each entity of a walk: phase 0 on entering, 1 on leaving.
using PartCallback = bool (*)(const ZoText& partId, EmailEntity* entity, int phase,
                              ZoData* context);

class EmailEntityBody {
 public:
  EmailEntityBody() = default;
  EmailEntityBody(const EmailEntityBody&) = default;
  EmailEntityBody& operator=(const EmailEntityBody&) = delete;

  virtual ~EmailEntityBody();                                                          // 0
  // Copies the other's content when it has the same class, else nothing.
  virtual EmailEntityBody& Assign(const EmailEntityBody& other);                      // 1
  // Appends the wire form; header is the owning entity's.
  virtual bool Write(ZoData& out, const EmailHeader& header, bool append) const = 0;  // 2
  virtual bool GetBody(ZoData& out, bool append) const;                               // 3
  virtual bool GetDecodedBody(ZoData& out, const EmailHeader& header) const;          // 4
  virtual EmailEntityBody* Clone() const = 0;                                         // 5
  virtual bool EnumerateChildren(const char* partId, PartCallback callback,
                                 ZoData* context);                                    // 6
  virtual EmailEntity* FindPart(const char* path);                                    // 7
};

}  // namespace quorvel::email

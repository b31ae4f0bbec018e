#pragma once
// The web call action: one HTTP or HTTPS request of any method to a URL;
// when told to wait, the response's status code, reason text and data
// (the body, or the whole response as an XML document) go into request
// variables.
#include <memory>
#include <vector>

#include "net/http_requester.h"
#include "zaf/action.h"

namespace quorvel::zaf::actions {

class WebCallAction {
 public:
  enum Method : int { kPost = 0, kHead = 1, kGet = 2, kPut = 3, kForm = 4, kDelete = 5 };

  class Specification : public SpecificationOf<Specification, kTypeWebCall> {
   public:
    struct Parameter {
      ZoText name;
      ZoText value;
    };
    // Where one of the three results goes.
    struct Target {
      ZoText scope;
      ZoText name;
    };
    std::unique_ptr<Action::Generator> CreateGenerator(Request* request,
                                                       data_source::DataSource* connection) const override;
    int ReadElement(xml::dom1::Document* document, xml::dom1::Element* action, xml::dom1::Element* outputs,
                    xml::dom1::Element* dataSources, const Action::NameMangler& mangler) override;

    ZoText protocol;
    int method = kPost;
    ZoText timeout;
    bool waitForResult = false;
    bool detailedResponse = false;
    ZoText url;
    ZoText file;
    Target data;
    Target status;
    Target responseCode;
    ZoText userName;
    ZoText password;
    ZoText clientCertificate;
    ZoText clientKey;
    ZoText clientKeyPassword;
    ZoText serverCertificate;
    ZoText baseUrl;
    ZoText resultSize;
    std::vector<Parameter> postArguments;
    ZoText postArrayName;
    ZoText postArrayScope;
    ZoText postData;
    ZoText contentType;
    std::vector<Parameter> headerFields;

   private:
    // False when the element holds credentials that cannot be deciphered.
    bool ReadRequest(xml::dom1::Element* request);
    void ReadPostArguments(xml::dom1::Element* arguments);
    void ReadHeader(xml::dom1::Element* header);
  };

  class Generator : public Action::Generator {
   public:
    Generator(Request* request, const Specification* specification);

    bool ProducesResults() const override { return false; }
    void Prepare() override;
    int Execute() override;
    void Describe(ZoText& out) const override;

    const HttpRequester& GetRequester() const { return fRequester; }

   private:
    ZoText Evaluated(const ZoText& text) const;
    // False with the error recorded.
    bool PrepareHeaders();
    // The POST body; false with the error recorded (the body is empty then).
    bool BuildPostBody(ZoText& body);
    bool ReadPutBody();
    void Store(const Specification::Target& target, const ZoText& value);

    const Specification* fCall;
    // The requester of the request's fetch host, which outlives the action.
    HttpRequester fRequester;
    bool fPrepared = false;
  };
};

}  // namespace quorvel::zaf::actions

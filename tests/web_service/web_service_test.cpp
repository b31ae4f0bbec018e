// The web-service layer without a running server: the registrations of
// webservices.ini and the request paths they answer, the WSDL reader, the
// application written for a call and the fault envelopes.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlschemas.h>

#include <memory>
#include <string>
#include <vector>

#include "support/action_kinds.h"
#include "support/file_text.h"
#include "support/temp_dir.h"
#include "web_service/application_writer.h"
#include "web_service/web_service.h"
#include "web_service/web_service_call.h"
#include "web_service/web_service_context.h"
#include "web_service/xml_input.h"
#include "xml/dom1/element.h"
#include "xml/dom1/element_helpers.h"
#include "xml/dom1/markup_writer.h"
#include "xml/dom3/xml_libraries.h"

namespace quorvel::web_service {
namespace {

// The file is read again on each call, so a test can alter its copy freely.
std::string Fixture() { return test::ReadFile(QUORVEL_WEB_SERVICE_FIXTURES "/calc.wsdl"); }

// Replaces the first occurrence only. A text that is not found is reported and the input comes
// back unchanged; otherwise a case would silently test the unaltered fixture after the WSDL had
// been edited.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The base of the other fixtures here. The static set-up is inherited, so it runs once for each
// test suite built on this class, before the first test of that suite.
class XmlLibraries : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(xml::dom3::InitializeXMLLibraries()); }
};

// ---- registrations and request paths ----

class Registry : public XmlLibraries {
 protected:
  // Writes the ini text to a file first, because the service takes a path. The extensions are
  // passed separately, as they come from a setting and not from webservices.ini.
  bool Init(const std::string& ini, const std::string& extensions) {
    test::WriteFile(dir_.file("webservices.ini"), ini);
    return service_.Init(ZoText(extensions.c_str()), ZoText(dir_.file("webservices.ini").c_str()));
  }
  test::TempDir dir_;
  WebService service_{test::ActionKinds()};
};

// The second service has a slash in its name and no wsdlfile key, to cover names with directories
// and keys that are left out.
constexpr const char kTwoServices[] =
    "[webservices]\nCalc=\nshop/Orders=\n\n[Calc]\nwebservice=calc.zcf\nwsdlfile=calc.wsdl\n\n"
    "[shop/Orders]\nwebservice=orders.zcf\n";

TEST_F(Registry, ReadsEachListedStanzaAndAnswersPathsOfItsExtensions) {
  // With an empty setting the service answers the extension wws, as the cases below show.
  ASSERT_TRUE(Init(kTwoServices, ""));
  const std::vector<WebService::Registration> listed = service_.GetRegistrations();
  // The entries are read by index afterwards, so a wrong count has to end the test here.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_STREQ(listed[0].className.GetTextEx(), "calc.zcf");
  EXPECT_STREQ(listed[0].wsdlFile.GetTextEx(), "calc.wsdl");
  EXPECT_STREQ(listed[1].name.GetTextEx(), "shop/Orders");
  EXPECT_STREQ(listed[1].wsdlFile.GetTextEx(), "");  // a missing key is empty

  // The path is both input and output. When the request is answered, the leading slash and the
  // extension are removed, so "/shop/Orders.wws" becomes "shop/Orders"; otherwise the path stays
  // as it was. The extension is compared without case and is taken from the last dot, which leaves
  // the dot in "a.b/calc" alone. That name is not registered and is still answered: only the
  // extension decides here.
  struct Case {
    const char* path;
    bool answered;
    const char* name;
  } cases[] = {
      {"/calc.wws", true, "calc"},       {"Calc.WWS", true, "Calc"},
      {"/shop/Orders.wws", true, "shop/Orders"}, {"/calc.zaf", false, "/calc.zaf"},
      {"/calc", false, "/calc"},         {"/a.b/calc.wws", true, "a.b/calc"},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, since the call may change it.
    ZoText path(c.path);
    EXPECT_EQ(service_.IsWebServiceRequest(path), c.answered) << c.path;
    EXPECT_STREQ(path.GetTextEx(), c.name) << c.path;
  }
}

TEST_F(Registry, ExtensionsComeFromTheSettingAndDisablingStopsAnswering) {
  // Both the semicolon and the colon separate entries, and the one at the end adds no empty entry.
  // The setting replaces the default instead of adding to it, so wws is no longer answered.
  ASSERT_TRUE(Init(kTwoServices, "wsdl;svc:"));
  EXPECT_EQ(service_.GetExtensions(), (std::vector<std::string>{"wsdl", "svc"}));
  ZoText old("/calc.wws"), listed("/calc.SVC");
  EXPECT_FALSE(service_.IsWebServiceRequest(old));
  EXPECT_TRUE(service_.IsWebServiceRequest(listed));
  // Disabling empties the list of extensions, and with it no path can match.
  service_.Deinitialize();
  ZoText after("/calc.svc");
  EXPECT_FALSE(service_.IsWebServiceRequest(after));
  EXPECT_TRUE(service_.GetExtensions().empty());
}

TEST_F(Registry, AFileThatListsAMissingStanzaOrCannotBeReadFailsTheStart) {
  // Calc is complete here, but Gone has no stanza. One bad entry fails the whole file, and no part
  // of it stays registered.
  EXPECT_FALSE(Init("[webservices]\nCalc=\nGone=\n\n[Calc]\nwebservice=calc.zcf\n", ""));
  EXPECT_TRUE(service_.GetRegistrations().empty());
  ZoText path("/calc.wws");
  EXPECT_FALSE(service_.IsWebServiceRequest(path));
  // A second service that has read nothing yet, so that a missing file is tested apart from what
  // the first attempt left behind.
  WebService other{test::ActionKinds()};
  EXPECT_FALSE(other.Init(ZoText(""), ZoText(dir_.file("absent.ini").c_str())));
}

// AcquireCall lends out a state, and releasing the handle gives it back to the service for the
// next request. The test compares addresses to tell a reused state from a new one.
TEST_F(Registry, CallStatesAreLentClearedAndReused) {
  SoapCallHandle first = service_.AcquireCall();
  auto* kept = static_cast<WebServiceCall*>(first.get());
  // The entry is there to leave something behind. If a returned state were not cleared, the next
  // request would also run the calls of the one before.
  kept->AddEntry(WebServiceCallEntry{"Greet", "urn:x", "p", nullptr});
  first.reset();
  SoapCallHandle second = service_.AcquireCall();
  EXPECT_EQ(second.get(), kept);
  EXPECT_TRUE(static_cast<WebServiceCall*>(second.get())->GetEntries().empty());
  // The second handle is still held, so its state is not free and a different one has to be
  // supplied.
  SoapCallHandle third = service_.AcquireCall();
  EXPECT_NE(third.get(), kept);
}

// ---- the WSDL reader ----

class WsdlReader : public XmlLibraries {
 protected:
  // Each call replaces the context, so a test can read several descriptions without one affecting
  // the next. References obtained from the earlier context must not be used afterwards.
  bool Read(const std::string& text) {
    context_ = std::make_unique<WebServiceContext>(ZoText("calc.zcf"), ZoText("/web/calc.wsdl"));
    failure_.clear();
    return context_->ReadWsdlText(text.data(), text.size(), failure_);
  }
  // A missing operation is reported and an empty one is returned, so the caller can go on to its
  // own check of the parameter count and stop there. The empty one is static because the function
  // returns a reference that must outlive the call.
  const WebServiceOperation& Operation(const char* inputElement) {
    const WebServiceOperation* found = context_->FindOperationByInputElement(inputElement);
    EXPECT_NE(found, nullptr) << inputElement;
    static const WebServiceOperation kNone;
    return found ? *found : kNone;
  }
  std::unique_ptr<WebServiceContext> context_;
  std::string failure_;
};

TEST_F(WsdlReader, ReadsPortsOperationsAndParameters) {
  ASSERT_TRUE(Read(Fixture())) << failure_;
  EXPECT_EQ(context_->GetServiceName(), "Calc");
  ASSERT_EQ(context_->GetPorts().size(), 1u);
  const WebServicePort& port = context_->GetPorts()[0];
  EXPECT_EQ(port.name, "CalcPort");
  EXPECT_EQ(port.bindingName, "CalcBinding");
  EXPECT_EQ(port.portTypeName, "CalcPortType");
  ASSERT_EQ(port.operations.size(), 2u);

  const WebServiceOperation& greet = Operation("Greet");
  EXPECT_EQ(greet.name, "Greet");
  // Parameters of the input message come first and those of the output message follow, which is
  // why the tests can use fixed positions.
  ASSERT_EQ(greet.parameters.size(), 2u);
  EXPECT_EQ(greet.parameters[0].name, "who");
  EXPECT_EQ(greet.parameters[0].kind, WebServiceParameter::kIn);
  EXPECT_EQ(greet.parameters[0].minOccurs, 1);
  EXPECT_EQ(greet.parameters[1].name, "reply");
  EXPECT_EQ(greet.parameters[1].kind, WebServiceParameter::kOut);
  EXPECT_TRUE(greet.parameters[1].methodResult);

  // A name in both messages is one parameter, in and out.
  const WebServiceOperation& tally = Operation("Tally");
  // Four elements give three parameters: items occurs in both messages and is merged into one,
  // while label is only in the input and count only in the output.
  ASSERT_EQ(tally.parameters.size(), 3u);
  EXPECT_EQ(tally.parameters[0].name, "items");
  EXPECT_EQ(tally.parameters[0].kind, WebServiceParameter::kInOut);
  EXPECT_TRUE(tally.parameters[0].isArray);
  EXPECT_EQ(tally.parameters[1].kind, WebServiceParameter::kIn);
  EXPECT_EQ(tally.parameters[2].name, "count");
  EXPECT_EQ(tally.parameters[2].kind, WebServiceParameter::kOut);
  // A description may have an output without marking it as the method's result. The value then
  // arrives through a parameter.
  EXPECT_FALSE(tally.parameters[2].methodResult);

  // Operations are found by their input element only, with case.
  EXPECT_EQ(context_->FindOperationByInputElement("GreetResponse"), nullptr);
  EXPECT_EQ(context_->FindOperationByInputElement("greet"), nullptr);
  // The figure covers more than the text that was read, so it has to exceed the length of the
  // file.
  EXPECT_GT(context_->GetSizeFigure(), Fixture().size());
}

// Counts that are not plain small numbers must not fail the reading. The value x and the word
// unbounded both come back as 0, and so does the minimum of 3 on the fault's element.
TEST_F(WsdlReader, OccurrenceCountsAndFaultMessages) {
  std::string text = Replaced(Fixture(), "name=\"who\" type=\"s:string\" minOccurs=\"1\" maxOccurs=\"1\"",
                              "name=\"who\" type=\"s:string\" minOccurs=\"x\" maxOccurs=\"unbounded\" nillable=\"true\"");
  // A fault takes three linked edits: the operation names a message, the message names an element,
  // and the schema defines that element. If one were left out, the reference would lead nowhere
  // and the description would be refused.
  text = Replaced(text, "<output message=\"tns:GreetOut\"/>",
                  "<output message=\"tns:GreetOut\"/><fault name=\"oops\" message=\"tns:GreetFault\"/>");
  text = Replaced(text, "<message name=\"TallyIn\">",
                  "<message name=\"GreetFault\"><part name=\"f\" element=\"tns:GreetFault\"/></message>"
                  "<message name=\"TallyIn\">");
  text = Replaced(text, "<s:element name=\"Tally\">",
                  "<s:element name=\"GreetFault\"><s:complexType><s:sequence>"
                  "<s:element name=\"why\" type=\"s:string\" minOccurs=\"3\"/></s:sequence></s:complexType>"
                  "</s:element><s:element name=\"Tally\">");
  ASSERT_TRUE(Read(text)) << failure_;
  const WebServiceOperation& greet = Operation("Greet");
  // The parameter of the fault comes after those of input and output, so it stands at index 2.
  ASSERT_EQ(greet.parameters.size(), 3u);
  EXPECT_EQ(greet.parameters[0].minOccurs, 0);
  EXPECT_EQ(greet.parameters[0].maxOccurs, 0);
  EXPECT_TRUE(greet.parameters[0].nillable);
  EXPECT_EQ(greet.parameters[2].name, "why");
  EXPECT_EQ(greet.parameters[2].kind, WebServiceParameter::kFault);
  EXPECT_EQ(greet.parameters[2].minOccurs, 0);
  ASSERT_NE(greet.FirstMessage(WebServiceMessage::kFault), nullptr);
  EXPECT_EQ(greet.FirstMessage(WebServiceMessage::kFault)->partElementName, "GreetFault");
}

TEST_F(WsdlReader, RefusesWhatItCannotServe) {
  const std::string base = Fixture();
  // Most cases are the valid fixture with a single change, so the refusal can be put down to that
  // change. The failure texts fall into two groups: content that is well-formed but not supported
  // is called incorrect, while markup that cannot be parsed or that has a document type is called
  // corrupt.
  struct Case {
    const char* what;
    std::string text;
    const char* failure;
  } cases[] = {
      {"no types", Replaced(Replaced(base, "<types>", "<!--"), "</types>", "-->"), "The file has incorrect content.\n"},
      {"two services", Replaced(base, "</definitions>", "<service name=\"Other\"><port name=\"p\" binding=\"tns:CalcBinding\"/></service></definitions>"),
       "The file has incorrect content.\n"},
      {"two parts", Replaced(base, "<part name=\"parameters\" element=\"tns:Greet\"/>",
                             "<part name=\"parameters\" element=\"tns:Greet\"/><part name=\"more\" element=\"tns:Greet\"/>"),
       "The file has incorrect content.\n"},
      {"an int parameter", Replaced(base, "name=\"label\" type=\"s:string\"", "name=\"label\" type=\"s:int\""),
       "The file has incorrect content.\n"},
      {"documentation in an operation",
       Replaced(base, "<input message=\"tns:GreetIn\"/>", "<documentation>hi</documentation><input message=\"tns:GreetIn\"/>"),
       "The file has incorrect content.\n"},
      {"a binding that is not there", Replaced(base, "binding=\"tns:CalcBinding\"", "binding=\"tns:Nowhere\""),
       "The file has incorrect content.\n"},
      {"a part element the schema lacks", Replaced(base, "element=\"tns:TallyResponse\"", "element=\"tns:Missing\""),
       "The file has incorrect content.\n"},
      {"broken markup", base.substr(0, base.size() / 2), "The file has corrupt xml structure.\n"},
      {"a document type", Replaced(base, "<definitions ", "<!DOCTYPE definitions [<!ENTITY e \"x\">]><definitions "),
       "The file has corrupt xml structure.\nA document type declaration is not allowed"},
      {"an external entity", Replaced(base, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
                                      "<?xml version=\"1.0\"?><!--x--><!DOCTYPE d SYSTEM \"file:///etc/passwd\">"),
       "The file has corrupt xml structure.\nA document type declaration is not allowed"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(Read(c.text)) << c.what;
    // Only the beginning is compared, because the reader may add details after the fixed sentence.
    EXPECT_EQ(failure_.substr(0, std::string(c.failure).size()), c.failure) << c.what;
  }
  // An empty text has a message of its own, without a line break at the end, and is compared in
  // full.
  EXPECT_FALSE(Read(""));
  EXPECT_EQ(failure_, "The file is missing or empty");
}

// The output element that receives the method's result is marked with
// elementType in the server's namespace, as XML Schema allows, or, as older
// files do, without a namespace; in any other namespace it is a plain
// output.
TEST_F(WsdlReader, TheMethodResultIsMarkedInTheServersNamespaceOrWithout) {
  // This has to match the fixture to the letter, spaces and attribute order included; Replaced
  // reports it if it does not.
  const std::string marked = "name=\"reply\" type=\"s:string\" q:elementType=\"MethodResult\"";
  // The case with another namespace needs two edits: the inner one changes the prefix to o, and
  // the outer one declares that prefix. Without the declaration the test would be about an
  // undeclared prefix instead of a foreign namespace.
  struct Case {
    const char* what;
    std::string text;
    bool result;
  } const cases[] = {
      {"qualified", Fixture(), true},
      {"unqualified", Replaced(Fixture(), marked, "name=\"reply\" type=\"s:string\" elementType=\"MethodResult\""), true},
      {"another namespace",
       Replaced(Replaced(Fixture(), marked, "name=\"reply\" type=\"s:string\" o:elementType=\"MethodResult\""),
                "xmlns:q=", "xmlns:o=\"urn:other\" xmlns:q="),
       false},
      {"another value", Replaced(Fixture(), marked, "name=\"reply\" type=\"s:string\" q:elementType=\"Result\""), false},
  };
  for (const Case& c : cases) {
    // The description is accepted in each case. An unknown mark only turns the element into an
    // ordinary output, so the number of parameters stays at two.
    ASSERT_TRUE(Read(c.text)) << c.what << ": " << failure_;
    const WebServiceOperation& greet = Operation("Greet");
    ASSERT_EQ(greet.parameters.size(), 2u) << c.what;
    EXPECT_EQ(greet.parameters[1].methodResult, c.result) << c.what;
  }
}

// The schemas of the WSDL files that the project ships are valid XML
// Schema: a client that validates them (as zeep and most toolkits can)
// takes them.
TEST(ShippedWsdl, SchemasAreValidXmlSchema) {
  // libxml2 is used directly here, not the project's reader, so the verdict is an independent one.
  // The second path is the sample site's file, which is not otherwise tested here.
  for (const std::string path : {std::string(QUORVEL_WEB_SERVICE_FIXTURES "/calc.wsdl"),
                                 std::string(QUORVEL_SAMPLE_SITE "/catalogue.wsdl")}) {
    SCOPED_TRACE(path);
    // XML_PARSE_NONET forbids fetching anything over the network, so the test depends on local
    // files only.
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> wsdl(xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET),
                                                       &xmlFreeDoc);
    ASSERT_NE(wsdl, nullptr);
    // The schema element, as a document of its own with the namespaces it
    // inherits.
    xmlNode* schema = nullptr;
    // The search ends with the first types element that has a schema. The names are compared
    // without prefix, so it does not matter which one a file uses.
    for (xmlNode* types = xmlDocGetRootElement(wsdl.get())->children; types != nullptr && schema == nullptr;
         types = types->next) {
      if (types->type != XML_ELEMENT_NODE || xmlStrcmp(types->name, BAD_CAST "types") != 0) continue;
      for (xmlNode* child = types->children; child != nullptr; child = child->next) {
        if (child->type == XML_ELEMENT_NODE && xmlStrcmp(child->name, BAD_CAST "schema") == 0) schema = child;
      }
    }
    ASSERT_NE(schema, nullptr);
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> alone(xmlNewDoc(BAD_CAST "1.0"), &xmlFreeDoc);
    // The last argument asks for a deep copy with attributes and children. Once it is set as the
    // root, the copy belongs to the new document and is freed with it.
    xmlNode* copy = xmlDocCopyNode(schema, alone.get(), 1);
    xmlDocSetRootElement(alone.get(), copy);
    // The schema refers to types by values such as "tns:Name". Those prefixes stand inside
    // attribute values, so copying the node does not bring along declarations made on the
    // definitions element. They are added here unless the copy already knows the prefix.
    for (xmlNs* ns = xmlDocGetRootElement(wsdl.get())->nsDef; ns != nullptr; ns = ns->next) {
      if (xmlSearchNs(alone.get(), copy, ns->prefix) == nullptr) xmlNewNs(copy, ns->href, ns->prefix);
    }
    xmlReconciliateNs(alone.get(), copy);
    // Declared before the parser, so the string outlives the parser that holds a pointer to it.
    std::string errors;
    std::unique_ptr<xmlSchemaParserCtxt, decltype(&xmlSchemaFreeParserCtxt)> parser(
        xmlSchemaNewDocParserCtxt(alone.get()), &xmlSchemaFreeParserCtxt);
    // The callback is a C function pointer and so cannot capture anything. The string is handed
    // over as the user pointer instead, and each message is appended to it.
    xmlSchemaSetParserStructuredErrors(
        parser.get(),
        [](void* into, xmlErrorPtr error) {
          if (error != nullptr && error->message != nullptr) *static_cast<std::string*>(into) += error->message;
        },
        &errors);
    std::unique_ptr<xmlSchema, decltype(&xmlSchemaFree)> parsed(xmlSchemaParse(parser.get()), &xmlSchemaFree);
    EXPECT_NE(parsed, nullptr) << errors;
    // A schema can be returned even though something was reported, so the messages are checked as
    // well as the pointer.
    EXPECT_EQ(errors, "");
  }
}

// An ASCII text in one of the wide encodings, with its byte-order mark.
std::string Encoded(const std::string& text, int width, bool bigEndian) {
  // Turns each byte into one unit of the given width, which suits ASCII alone. The character <
  // (0x3C) becomes 3C 00 in UTF-16LE and 00 00 00 3C in UTF-32BE.
  std::string out;
  const auto put = [&](unsigned value) {
    for (int i = 0; i < width; ++i) {
      // The first byte written in big-endian order is the highest: for width 4 and i = 0 the shift
      // is 24. In little-endian order it is 0.
      const int shift = 8 * (bigEndian ? width - 1 - i : i);
      out += static_cast<char>((value >> shift) & 0xFF);
    }
  };
  put(0xFEFF);
  for (const char c : text) put(static_cast<unsigned char>(c));
  return out;
}

// Adds nothing to its base, and serves to give the parser tests a suite name of their own.
class XmlInput : public XmlLibraries {};

TEST_F(XmlInput, RefusesADocumentTypeInEveryEncoding) {
  const std::string typed = "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>";
  // The same words appear twice where they declare nothing: in a comment ahead of the root element
  // and in a CDATA section. A simple search of the text would refuse this document.
  const std::string plain = "<!-- <!DOCTYPE a> --><a><![CDATA[<!DOCTYPE a>]]></a>";
  struct Case {
    const char* what;
    int width;  // 0: UTF-8 without a mark
    bool bigEndian;
  } cases[] = {{"UTF-8", 0, false},      {"UTF-16LE", 2, false}, {"UTF-16BE", 2, true},
               {"UTF-32LE", 4, false},   {"UTF-32BE", 4, true}};
  for (const Case& c : cases) {
    // Width 0 passes the text through unchanged, without a byte-order mark, which covers plain
    // UTF-8.
    const auto encode = [&](const std::string& text) { return c.width == 0 ? text : Encoded(text, c.width, c.bigEndian); };
    std::string message;
    const std::string refused = encode(typed);
    EXPECT_EQ(ParseRefusingDocumentType(refused.data(), refused.size(), message), nullptr) << c.what;
    EXPECT_EQ(message, "A document type declaration is not allowed") << c.what;
    // The words elsewhere than in the prolog are text.
    const std::string accepted = encode(plain);
    EXPECT_NE(ParseRefusingDocumentType(accepted.data(), accepted.size(), message), nullptr) << c.what << message;
  }
}

// ---- the application written for a call ----

std::vector<xml::dom1::Element*> Children(xml::dom1::Node* parent, const char* name) {
  // Collecting the elements first lets the tests compare their number and order, which the
  // iterator alone does not offer.
  std::vector<xml::dom1::Element*> found;
  xml::dom1::ElementIterator it(parent, name);
  for (xml::dom1::Element* element = it.First(); element != nullptr; element = it.Next()) found.push_back(element);
  return found;
}

// Built on WsdlReader because the writer needs a description that has been read.
class Writer : public WsdlReader {};

TEST_F(Writer, CreatesTheObjectThenCallsEachOperationInBodyOrder) {
  ASSERT_TRUE(Read(Fixture())) << failure_;
  WebServiceCall call;
  // The call takes over the description, and context_ is null from here on. The fixture's
  // Operation would then read through a null pointer, so the operations are looked up through the
  // call's own description.
  call.SetDescription(std::shared_ptr<const WebServiceContext>(std::move(context_)));
  const WebServiceContext& description = *call.GetDescription();
  // The entry holds a pointer into the description, which the call keeps alive through its shared
  // pointer.
  call.AddEntry({"Tally", "urn:quorvel:calc", "ns0", description.FindOperationByInputElement("Tally")});
  call.AddEntry({"Greet", "urn:quorvel:calc", "ns0", description.FindOperationByInputElement("Greet")});
  xml::dom1::Document document;
  ASSERT_TRUE(WriteApplication(call, document));
  ZoData markup;
  xml::dom1::WriteXmlFile(&document, markup);
  const std::string text(markup.GetData(), markup.GetUsableDataSize());
  // The line ends and the space before ?> belong to the expected text, so the beginning is
  // compared character by character.
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<!DOCTYPE ZAF SYSTEM \"zelto.dtd\" >", 0), 0u)
      << text;

  xml::dom1::Element* root = document.getDocumentElement();
  ASSERT_NE(root, nullptr);
  ZoText version;
  root->getAttributeValue("Version", version);
  EXPECT_STREQ(version.GetTextEx(), "0x02000002");
  // Program lists the steps by reference, and Actions holds their definitions under the same
  // identifiers. The object has to be created first, since the later steps call its methods; the
  // calls then follow in the order in which the entries were added.
  std::vector<std::string> refs;
  for (xml::dom1::Element* element : Children(xml::dom1::FindChildElement(root, "Program"), "ActionRef")) {
    ZoText ref;
    element->getAttributeValue("Ref", ref);
    refs.push_back(ref.GetTextEx());
  }
  EXPECT_EQ(refs, (std::vector<std::string>{"Create_Calc", "Tally", "Greet"}));

  xml::dom1::Element* actions = xml::dom1::FindChildElement(root, "Actions");
  xml::dom1::Element* create = xml::dom1::FindElementByAttribute(actions, "ID", "Create_Calc");
  ASSERT_NE(create, nullptr);
  ZoText text1;
  xml::dom1::GetChildElementText(create, "ObjectIdentity", text1);
  EXPECT_STREQ(text1.GetTextEx(), "ZCF://calc.zcf");

  xml::dom1::Element* tally = xml::dom1::FindElementByAttribute(actions, "ID", "Tally");
  ASSERT_NE(tally, nullptr);
  // The parts of an item are gathered as strings, so that one comparison can cover several of
  // them.
  struct Item {
    std::string name, direction, variable, type, nativeType;
  };
  std::vector<Item> items;
  for (xml::dom1::Element* element : Children(xml::dom1::FindChildElement(tally, "CallParameterList"), "CallParameterItem")) {
    Item item;
    ZoText value;
    xml::dom1::GetChildElementText(element, "Name", value);
    item.name = value.GetTextEx();
    xml::dom1::GetChildElementText(element, "Direction", value);
    item.direction = value.GetTextEx();
    xml::dom1::GetChildElementText(xml::dom1::FindChildElement(element, "CallParameterVariable"), "Name", value);
    item.variable = value.GetTextEx();
    element->getAttributeValue("Type", value);
    item.type = value.GetTextEx();
    element->getAttributeValue("NativeType", value);
    item.nativeType = value.GetTextEx();
    items.push_back(item);
  }
  ASSERT_EQ(items.size(), 3u);
  // The parts run together without separators: items, InOutBound, items_param, Void and _ARR. The
  // variable has a name derived from the parameter's, with _param added.
  EXPECT_EQ(items[0].name + items[0].direction + items[0].variable + items[0].type + items[0].nativeType,
            "itemsInOutBounditems_paramVoid_ARR");
  EXPECT_EQ(items[1].name + items[1].direction + items[1].type, "labelInBoundString");
  EXPECT_EQ(items[2].name + items[2].direction + items[2].nativeType, "countOutBound_STR");
  // Tally marks no output as its result, so no variable is named to receive one.
  EXPECT_EQ(xml::dom1::FindChildElement(xml::dom1::FindChildElement(tally, "MethodResult"), "Name"), nullptr);

  // The method result is not a parameter: it names the variable the value goes to.
  xml::dom1::Element* greet = xml::dom1::FindElementByAttribute(actions, "ID", "Greet");
  ASSERT_NE(greet, nullptr);
  ZoText result;
  xml::dom1::GetChildElementText(xml::dom1::FindChildElement(greet, "MethodResult"), "Name", result);
  EXPECT_STREQ(result.GetTextEx(), "reply");
  // Only who is left in the list, although the description gives Greet two parameters.
  EXPECT_EQ(Children(xml::dom1::FindChildElement(greet, "CallParameterList"), "CallParameterItem").size(), 1u);
}

// ---- faults ----

std::string Text(const ZoData& data) { return std::string(data.GetData(), data.GetUsableDataSize()); }

TEST_F(XmlLibraries, FaultsCarryTheirTextInTheEnvelopeOfTheRequest) {
  ZoData output;
  // Called without a call state, so a fault can be written even when no request has been taken in.
  // The envelope then uses the prefix SOAP-ENV.
  WebServiceCall::WriteUnknownFault(output);
  std::string text = Text(output);
  EXPECT_NE(text.find("<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("<faultstring>Unknown error occured when server processing the request</faultstring>"),
            std::string::npos)
      << text;

  // Without an operation: the envelope's own namespace when there is one,
  // the fault text escaped.
  WebServiceCall call;
  output.Clear();
  // The buffer carries the fault's text in and the envelope out: WriteFault reads what is in it
  // and replaces it. The length 9 counts the characters without the closing NUL.
  output.SetEqualTo("a < b & c", 9);
  call.WriteFault(output, "Nothing");
  text = Text(output);
  EXPECT_NE(text.find("<faultcode>SOAP-ENV:Server</faultcode>"), std::string::npos) << text;
  // The markup characters of the text have to be escaped, or the < would open a tag and break the
  // envelope.
  EXPECT_NE(text.find("<faultstring>a &lt; b &amp; c</faultstring>"), std::string::npos) << text;
}

}  // namespace
}  // namespace quorvel::web_service

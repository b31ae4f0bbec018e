/*
 * Evaluates XPath 2 expressions over a Xerces document by way of a Java class reached through JNI.
 * The document is written out as text and passed with the expression and its namespace prefixes;
 * the evaluator answers with places, strings of child positions. NodeAt walks each place through
 * the original DOM, so the caller gets nodes of its own document and not copies. This works as
 * long as both sides count children alike, which is why the serializer settings and XPathChild
 * follow the XPath view of text nodes. The looked-up class and method IDs are shared by all
 * threads behind a lock.
 */
#include "xml/dom3/xpath2_selection.h"

#include <jni.h>

#include <memory>
#include <mutex>

#include <xercesc/dom/DOMAttr.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMImplementation.hpp>
#include <xercesc/dom/DOMImplementationLS.hpp>
#include <xercesc/dom/DOMImplementationRegistry.hpp>
#include <xercesc/dom/DOMLSSerializer.hpp>
#include <xercesc/dom/DOMNamedNodeMap.hpp>
#include <xercesc/dom/DOMText.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xercesc/util/XMLUni.hpp>

#include "system/java_vm.h"
#include "xml/dom3/dom_document.h"
#include "xml/dom3/transcode.h"

namespace quorvel::xml::dom3 {

namespace {

// The evaluator of the archive zxpath2.jar beside the program, whose
// manifest brings Saxon-HE onto the class path.
constexpr char kEvaluatorClass[] = "XPath2Selection";
// Takes the document text, the expression and the prefix array, in that order, and returns an
// array of places.
constexpr char kSelectSignature[] = "(Ljava/lang/String;Ljava/lang/String;[Ljava/lang/String;)[Ljava/lang/String;";
const XMLCh kSchemaPrefix[] = u"xs";
const XMLCh kSchemaNamespace[] = u"http://www.w3.org/2001/XMLSchema";
const XMLCh kXmlnsNamespace[] = u"http://www.w3.org/2000/xmlns/";

// Method IDs hold while their class stays loaded; the global reference keeps the evaluator class
// from being unloaded.
struct Evaluator {
  jclass type = nullptr;  // a global reference, kept for the VM's life
  jmethodID select = nullptr;
  jmethodID message = nullptr;   // Throwable.getMessage
  jmethodID describe = nullptr;  // Throwable.toString, for an exception without a message
};

// Looked up once, on the first XPath 2 selection.
bool FindEvaluator(JNIEnv* env, Evaluator& out, std::string& message) {
  static std::mutex lock;
  static Evaluator found;
  std::lock_guard<std::mutex> hold(lock);
  // A failed lookup is not remembered: the type stays null and the next selection tries again.
  if (found.type == nullptr) {
    jclass local = env->FindClass(kEvaluatorClass);
    jclass throwable = local != nullptr ? env->FindClass("java/lang/Throwable") : nullptr;
    jmethodID select = local != nullptr ? env->GetStaticMethodID(local, "select", kSelectSignature) : nullptr;
    jmethodID text = throwable != nullptr ? env->GetMethodID(throwable, "getMessage", "()Ljava/lang/String;") : nullptr;
    jmethodID describe = throwable != nullptr ? env->GetMethodID(throwable, "toString", "()Ljava/lang/String;") : nullptr;
    // A failed lookup leaves a Java exception pending, which has to go before further JNI calls
    // are made on this thread.
    if (env->ExceptionCheck()) env->ExceptionClear();
    if (local == nullptr || select == nullptr || text == nullptr || describe == nullptr) {
      message = "The XPath 2 evaluator (zxpath2.jar beside the program, with Debian's Saxon-HE) is not on the "
                "Java VM's class path";
      return false;
    }
    // The local reference dies with the caller's frame, so the class needs a global one to outlast
    // this selection.
    found.type = static_cast<jclass>(env->NewGlobalRef(local));
    found.select = select;
    found.message = text;
    found.describe = describe;
  }
  out = found;
  return true;
}

// The calling thread's Java environment for one selection, and a frame that
// frees the local references made in it; a thread attached here leaves the
// VM again afterwards.
class JavaScope {
 public:
  JavaScope() {
    env_ = AttachCurrentThreadToJavaVM(true, &attached_);
    // When the frame cannot be made, the pending exception is cleared and the environment dropped;
    // a null env_ also keeps the destructor from popping a frame that was never pushed.
    if (env_ != nullptr && env_->PushLocalFrame(64) != JNI_OK) {
      env_->ExceptionClear();
      Leave();
      env_ = nullptr;
    }
  }
  ~JavaScope() {
    // The frame is popped before the thread detaches, as the environment is no longer valid
    // afterwards.
    if (env_ != nullptr) env_->PopLocalFrame(nullptr);
    Leave();
  }
  JavaScope(const JavaScope&) = delete;
  JavaScope& operator=(const JavaScope&) = delete;
  JNIEnv* Env() const { return env_; }

 private:
  void Leave() {
    if (attached_) DetachCurrentThreadFromJavaVM();
    // Resetting the flag makes a second call do nothing, as happens when the constructor has
    // already left.
    attached_ = false;
  }
  JNIEnv* env_ = nullptr;
  bool attached_ = false;
};

jstring JavaString(JNIEnv* env, const std::u16string& text) {
  // The length is passed along, so the text needs no terminator and may hold zero units.
  return env->NewString(reinterpret_cast<const jchar*>(text.data()), static_cast<jsize>(text.size()));
}

std::u16string Utf16Of(JNIEnv* env, jstring text) {
  std::u16string out;
  if (text == nullptr) return out;
  out.resize(static_cast<size_t>(env->GetStringLength(text)));
  // Copies straight into the string's own storage, which was sized first; a null or empty Java
  // string gives an empty result.
  if (!out.empty()) env->GetStringRegion(text, 0, static_cast<jsize>(out.size()), reinterpret_cast<jchar*>(&out[0]));
  return out;
}

// The document's nodes as text, its type declaration left out: entities
// are expanded in the DOM already, so nothing of it is needed.
bool DocumentText(xercesc::DOMDocument& document, std::u16string& out, std::string& message) {
  xercesc::DOMImplementation* impl = xercesc::DOMImplementationRegistry::getDOMImplementation(u"LS");
  if (impl == nullptr) {
    message = "The DOM implementation has no serializer";
    return false;
  }
  try {
    std::unique_ptr<xercesc::DOMLSSerializer, XercesRelease> serializer(
        static_cast<xercesc::DOMImplementationLS*>(impl)->createLSSerializer());
    // Attributes that came from defaults in the type declaration must be written out, because the
    // evaluator never sees that declaration and could not supply them.
    xercesc::DOMConfiguration* config = serializer->getDomConfig();
    // Every text and attribute as it stands, so that the places of the
    // nodes read back match the DOM's.
    if (config->canSetParameter(xercesc::XMLUni::fgDOMWRTDiscardDefaultContent, false))
      config->setParameter(xercesc::XMLUni::fgDOMWRTDiscardDefaultContent, false);
    // Going child by child is what allows the document type to be passed over, with the pieces
    // joined in document order.
    for (xercesc::DOMNode* child = document.getFirstChild(); child != nullptr; child = child->getNextSibling()) {
      if (child->getNodeType() == xercesc::DOMNode::DOCUMENT_TYPE_NODE) continue;
      XMLCh* text = serializer->writeToString(child);
      if (text == nullptr) {
        message = "The document cannot be written for the XPath 2 evaluator";
        return false;
      }
      out += text;
      // The serializer hands over a string that the caller must release through Xerces.
      xercesc::XMLString::release(&text);
    }
    return true;
  } catch (const xercesc::XMLException& e) {
    message = Utf16ToUtf8(e.getMessage());
  } catch (const xercesc::DOMException& e) {
    message = DescribeDOMException(e);
  }
  return false;
}

// The prefixes an expression may use: those declared on the document
// element, and "xs" (name, URI, name, URI ...).
std::vector<std::u16string> Namespaces(xercesc::DOMDocument& document) {
  // For a root with xmlns:a="urn:a" the list becomes "xs", its URI, "a", "urn:a".
  std::vector<std::u16string> pairs{kSchemaPrefix, kSchemaNamespace};
  const xercesc::DOMElement* root = document.getDocumentElement();
  const xercesc::DOMNamedNodeMap* attributes = root != nullptr ? root->getAttributes() : nullptr;
  for (XMLSize_t i = 0; attributes != nullptr && i < attributes->getLength(); ++i) {
    const xercesc::DOMNode* attribute = attributes->item(i);
    const XMLCh* uri = attribute->getNamespaceURI();
    const XMLCh* prefix = attribute->getPrefix();
    // A default declaration, xmlns="...", has no prefix and is passed over, so it lends no
    // namespace to unprefixed names in the expression.
    if (uri == nullptr || prefix == nullptr || !xercesc::XMLString::equals(uri, kXmlnsNamespace)) continue;
    pairs.emplace_back(attribute->getLocalName());
    pairs.emplace_back(attribute->getNodeValue());
  }
  return pairs;
}

bool IsText(const xercesc::DOMNode* node) {
  const short type = node->getNodeType();
  return type == xercesc::DOMNode::TEXT_NODE || type == xercesc::DOMNode::CDATA_SECTION_NODE;
}

// The child at an XPath position: adjacent texts and CDATA sections are one
// text node there, empty ones none, and a document type is no child.
xercesc::DOMNode* XPathChild(xercesc::DOMNode* parent, long index) {
  long position = -1;
  bool inText = false;
  for (xercesc::DOMNode* child = parent->getFirstChild(); child != nullptr; child = child->getNextSibling()) {
    if (child->getNodeType() == xercesc::DOMNode::DOCUMENT_TYPE_NODE) continue;
    if (IsText(child)) {
      const XMLCh* value = child->getNodeValue();
      // An empty text leaves inText as it was, so it neither counts nor splits the run around it.
      if (value == nullptr || *value == 0) continue;
      if (inText) continue;
      inText = true;
    } else {
      // Elements, comments and processing instructions end a run, so text after them counts as a
      // new node.
      inText = false;
    }
    if (++position == index) return child;
  }
  return nullptr;
}

// A place as the evaluator gives it: "" the document, "-" none, child
// positions joined by "/" ("0/3/1"), an attribute after them as "\n" URI
// "\n" local name.
xercesc::DOMNode* NodeAt(xercesc::DOMDocument& document, const std::u16string& place) {
  if (place == u"-") return nullptr;
  const size_t attribute = place.find(u'\n');
  // Without a newline the find result is npos, and substr then takes the whole place.
  const std::u16string steps = place.substr(0, attribute);
  xercesc::DOMNode* node = &document;
  size_t at = 0;
  while (node != nullptr && at < steps.size()) {
    long index = 0;
    for (; at < steps.size() && steps[at] != u'/'; ++at) {
      // The bound keeps the next step within a 32-bit long: 100000000 * 10 + 9 is still below
      // 2147483647.
      if (steps[at] < u'0' || steps[at] > u'9' || index > 100000000) return nullptr;
      index = index * 10 + (steps[at] - u'0');
    }
    // Steps over the slash; after the last number it passes the end, which the loop condition also
    // accepts.
    ++at;
    node = XPathChild(node, index);
  }
  if (node == nullptr || attribute == std::u16string::npos) return node;
  // In "0/2\n\nid" the newlines stand at 3 and 4, so the URI is empty and the local name is "id".
  const size_t split = place.find(u'\n', attribute + 1);
  if (split == std::u16string::npos || node->getNodeType() != xercesc::DOMNode::ELEMENT_NODE) return nullptr;
  const std::u16string uri = place.substr(attribute + 1, split - attribute - 1);
  const std::u16string local = place.substr(split + 1);
  // An attribute in no namespace is looked up with a null URI, not an empty string.
  return static_cast<xercesc::DOMElement*>(node)->getAttributeNodeNS(uri.empty() ? nullptr : uri.c_str(),
                                                                      local.c_str());
}

}  // namespace

// Tells that the VM is loaded, not that the evaluator class can be found; SelectXPath2 may still
// fail for that reason.
bool CanEvaluateXPath2() { return IsJavaVMLoaded(); }

// On success the nodes keep the evaluator's order and remain the document's property. An entry is
// null where a place names no node, so callers must check each one. On failure the list is empty
// and the message says why.
bool SelectXPath2(xercesc::DOMDocument& document, const std::u16string& expression,
                  std::vector<xercesc::DOMNode*>& nodes, std::string& message) {
  nodes.clear();
  // Declared before any Java reference is made, so that its frame covers them all and is popped on
  // every return path.
  JavaScope scope;
  JNIEnv* env = scope.Env();
  if (env == nullptr) {
    message = "XPath 2 needs the Java VM, and this thread cannot use it";
    return false;
  }
  Evaluator evaluator;
  if (!FindEvaluator(env, evaluator, message)) return false;
  std::u16string text;
  if (!DocumentText(document, text, message)) return false;
  const std::vector<std::u16string> pairs = Namespaces(document);
  jclass stringClass = env->FindClass("java/lang/String");
  jobjectArray namespaces =
      stringClass != nullptr ? env->NewObjectArray(static_cast<jsize>(pairs.size()), stringClass, nullptr) : nullptr;
  jstring documentText = JavaString(env, text);
  jstring expressionText = JavaString(env, expression);
  // The strings made here are not deleted one by one; the array keeps them reachable, and the
  // frame frees the local references.
  for (size_t i = 0; namespaces != nullptr && i < pairs.size(); ++i)
    env->SetObjectArrayElement(namespaces, static_cast<jsize>(i), JavaString(env, pairs[i]));
  if (env->ExceptionCheck() || namespaces == nullptr || documentText == nullptr || expressionText == nullptr) {
    env->ExceptionClear();
    message = "The Java VM has no room for the XPath 2 selection";
    return false;
  }
  auto places = static_cast<jobjectArray>(
      env->CallStaticObjectMethod(evaluator.type, evaluator.select, documentText, expressionText, namespaces));
  if (jthrowable thrown = env->ExceptionOccurred()) {
    // The exception must be cleared before its own methods can be called; the local reference
    // keeps the object alive meanwhile.
    env->ExceptionClear();
    auto said = static_cast<jstring>(env->CallObjectMethod(thrown, evaluator.message));
    if (env->ExceptionCheck()) env->ExceptionClear();
    // getMessage may rightly return null, in which case toString at least gives the exception's
    // class name.
    if (said == nullptr) said = static_cast<jstring>(env->CallObjectMethod(thrown, evaluator.describe));
    if (env->ExceptionCheck()) env->ExceptionClear();
    const std::u16string what = Utf16Of(env, said);
    message = what.empty() ? "The XPath 2 expression failed" : Utf16ToUtf8(what.c_str());
    return false;
  }
  // A null array counts as an empty selection, which is a success and not an error.
  const jsize count = places != nullptr ? env->GetArrayLength(places) : 0;
  for (jsize i = 0; i < count; ++i) {
    auto place = static_cast<jstring>(env->GetObjectArrayElement(places, i));
    nodes.push_back(NodeAt(document, Utf16Of(env, place)));
    // Freed inside the loop, since a large selection would otherwise pile up far more references
    // than the 64 the frame was made for.
    env->DeleteLocalRef(place);
  }
  return true;
}

}  // namespace quorvel::xml::dom3

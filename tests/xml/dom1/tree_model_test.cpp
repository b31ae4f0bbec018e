/*
 * Works on the node classes without the parser and checks the tree after inserting, removing,
 * replacing and copying, along with the code a refused operation throws. The fixture gives a test
 * its own document; Append grows it, ChildNames reads back an order and CodeOf turns an exception
 * into a number. Nodes inside a tree belong to that tree. Nodes that were never attached, or that
 * a removal or replacement handed back, belong to the test, which keeps them in a unique_ptr or
 * deletes them. A refused call must therefore not take over its argument.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "string/zo_text_local.h"
#include "tree_test_util.h"

namespace quorvel::xml::dom1 {
namespace {

using test::Dump;
using test::NameOf;
using test::ValueOf;

class TreeModelTest : public ::testing::Test {
 protected:
  // Children of a node by name, in order, as "a,b,c".
  static std::string ChildNames(const Node* node) {
    std::string names;
    for (Node* child = node->getFirstChild(); child; child = child->getNextSibling()) {
      if (!names.empty()) names += ',';
      names += NameOf(child);
    }
    return names;
  }

  // The pointer is borrowed: the node belongs to the tree as soon as it is appended.
  Element* Append(Node* parent, const char* name) {
    return static_cast<Element*>(parent->appendChild(doc->createElement(name)));
  }

  // Gives 0 when nothing is thrown, so an accepted operation can't be mistaken for a refusal. The
  // codes are those of the DOM standard: 3 for a node that cannot go there, 4 for one of another
  // document, 7 for a read-only node, 8 for a node that is not a child. Exceptions of other types
  // pass through and fail the test.
  static uint16_t CodeOf(const std::function<void()>& operation) {
    try {
      operation();
    } catch (const DOMException& e) {
      return e.code;
    }
    return 0;
  }

  std::unique_ptr<Document> doc{CreateDocument(false)};
};

TEST_F(TreeModelTest, InsertingMovesWithinTheSameParent) {
  Element* root = Append(doc.get(), "root");
  Element* a = Append(root, "a");
  Element* b = Append(root, "b");
  Element* c = Append(root, "c");

  root->appendChild(c);  // already last
  EXPECT_EQ(ChildNames(root), "a,b,c");
  // The node leaves its old place before it is put in front of c, so a,b,c becomes b,a,c and a
  // does not appear twice.
  root->insertBefore(a, c);  // before a later sibling
  EXPECT_EQ(ChildNames(root), "b,a,c");
  root->insertBefore(b, b);  // before itself: unchanged
  EXPECT_EQ(ChildNames(root), "b,a,c");
  root->insertBefore(c, b);
  EXPECT_EQ(ChildNames(root), "c,b,a");
  // The links to previous siblings are checked separately, because ChildNames follows just the
  // forward ones.
  EXPECT_EQ(a->getPreviousSibling(), b);
  EXPECT_EQ(c->getPreviousSibling(), nullptr);
  EXPECT_EQ(a->getNextSibling(), nullptr);
  EXPECT_EQ(a->getParentNode(), root);
}

TEST_F(TreeModelTest, InsertingMovesFromAnotherParent) {
  Element* root = Append(doc.get(), "root");
  Element* left = Append(root, "left");
  Element* right = Append(root, "right");
  Element* leaf = Append(left, "leaf");

  // The move takes away the last child of left, which must then look like a node that never had
  // one.
  right->appendChild(leaf);
  EXPECT_FALSE(left->hasChildNodes());
  EXPECT_EQ(left->getFirstChild(), nullptr);
  EXPECT_EQ(leaf->getParentNode(), right);
  EXPECT_EQ(ChildNames(right), "leaf");
}

TEST_F(TreeModelTest, RefusalsLeaveTheTreeUnchanged) {
  Element* root = Append(doc.get(), "root");
  Element* child = Append(root, "child");
  Element* grandchild = Append(child, "grandchild");
  // These nodes stay with their smart pointers throughout, which works because every case below is
  // refused. A case that succeeded would leave a node with two owners. stranger is declared after
  // other, so it is freed before the document it was made by.
  std::unique_ptr<Document> other(CreateDocument(false));
  std::unique_ptr<Element> stranger(other->createElement("stranger"));
  std::unique_ptr<Element> loose(doc->createElement("loose"));
  std::unique_ptr<Text> text(doc->createTextNode("x"));
  std::unique_ptr<Attr> attr(new Attr(doc.get(), "a", "1"));
  const std::string before = Dump(doc.get());

  struct Case {
    const char* what;
    std::function<void()> operation;
    uint16_t code;
  };
  // Appending root below grandchild would close a cycle. A document takes one element and no text.
  // Removing from a node without children, or removing null, gives the same code as removing a
  // node that sits elsewhere.
  const std::vector<Case> cases = {
      {"to itself", [&] { child->appendChild(child); }, 3},
      {"to a descendant", [&] { grandchild->appendChild(root); }, 3},
      {"a null child", [&] { root->appendChild(nullptr); }, 3},
      {"a document", [&] { root->appendChild(other.get()); }, 3},
      {"an attribute", [&] { root->appendChild(attr.get()); }, 3},
      {"a second document element", [&] { doc->appendChild(loose.get()); }, 3},
      {"text into a document", [&] { doc->appendChild(text.get()); }, 3},
      {"a child of a text", [&] { text->appendChild(loose.get()); }, 3},
      {"from another document", [&] { root->appendChild(stranger.get()); }, 4},
      {"before a non-child", [&] { root->insertBefore(loose.get(), grandchild); }, 8},
      {"removing a non-child", [&] { root->removeChild(grandchild); }, 8},
      {"removing from a childless node", [&] { grandchild->removeChild(child); }, 8},
      {"removing null", [&] { root->removeChild(nullptr); }, 8},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CodeOf(c.operation), c.code) << c.what;
    // Comparing with the dump taken at the start shows that a refusal comes before the first
    // change, not halfway through a move.
    EXPECT_EQ(Dump(doc.get()), before) << c.what;
  }
  EXPECT_EQ(loose->getParentNode(), nullptr);

  // The element that moves is the one already there, so the document still ends up with one and
  // the rule above is not broken.
  doc->appendChild(root);  // the document element itself may be re-inserted
  EXPECT_EQ(doc->getDocumentElement(), root);
}

TEST_F(TreeModelTest, ReadOnlyNodesRefuseChanges) {
  Element* root = Append(doc.get(), "root");
  Element* child = Append(root, "child");
  Text* text = static_cast<Text*>(child->appendChild(doc->createTextNode("x")));
  std::unique_ptr<Element> loose(doc->createElement("loose"));
  // child itself stays writable, which separates the rule for a node from the rule for its parent:
  // taking child out is refused because root is read-only.
  root->setReadOnly(true);
  text->setReadOnly(true);

  EXPECT_EQ(CodeOf([&] { root->appendChild(loose.get()); }), 7);
  EXPECT_EQ(CodeOf([&] { root->removeChild(child); }), 7);
  EXPECT_EQ(CodeOf([&] { root->setAttribute("a", "1"); }), 7);
  EXPECT_EQ(CodeOf([&] { text->appendData("y"); }), 7);
  EXPECT_EQ(CodeOf([&] { text->setNodeValue("y"); }), 7);
  // Moving a child out of a read-only parent is a removal from it.
  EXPECT_EQ(CodeOf([&] { loose->appendChild(child); }), 7);
  // The failed move must leave both sides alone: child is still under root, and loose has not
  // gained it.
  EXPECT_EQ(child->getParentNode(), root);
  EXPECT_FALSE(loose->hasChildNodes());
  EXPECT_EQ(ValueOf(text), "x");
}

TEST_F(TreeModelTest, RemovingTheOnlyChildFreesTheChildList) {
  Element* root = Append(doc.get(), "root");
  // A list asked for while there are no children stays empty for good, even after one is added. A
  // list asked for later follows the changes.
  NodeList early = root->getChildNodes();  // made before any child
  Element* only = Append(root, "only");
  EXPECT_EQ(early.getLength(), 0u);
  NodeList view = root->getChildNodes();
  Append(root, "later");
  EXPECT_EQ(view.getLength(), 2u);  // a view sees later additions
  EXPECT_EQ(view.item(1)->getNodeType(), Node::ELEMENT_NODE);
  // An index past the end gives null and does not throw.
  EXPECT_EQ(view.item(2), nullptr);

  // removeChild hands the node over to the caller, so it has to be deleted here. This leaves a
  // single child for the next removal.
  delete root->removeChild(view.item(1));
  std::unique_ptr<Node> removed(root->removeChild(only));
  EXPECT_EQ(removed->getParentNode(), nullptr);
  EXPECT_FALSE(root->hasChildNodes());
  EXPECT_EQ(root->getFirstChild(), nullptr);
  EXPECT_EQ(root->getChildNodes().getLength(), 0u);
  // only still points to a live node, because removed owns it. root has no children left, and the
  // answer is the ordinary code for a node that is not a child.
  EXPECT_EQ(CodeOf([&] { root->removeChild(only); }), 8);
}

TEST_F(TreeModelTest, AttributesKeepTheirPlaceWhenReplaced) {
  Element* e = Append(doc.get(), "e");
  NodeList early = e->getAttributes();  // before the first attribute
  e->setAttribute("first", "0");
  e->setAttribute("id", "1");
  e->setAttribute("last", "9");
  // Names are compared without case, so this replaces id. The count stays at 3 and the new
  // attribute takes the middle place, with its own spelling and value.
  e->setAttribute("ID", "2");

  EXPECT_EQ(early.getLength(), 0u);
  const NodeList attrs = e->getAttributes();
  ASSERT_EQ(attrs.getLength(), 3u);
  EXPECT_EQ(NameOf(attrs.item(1)), "ID");
  EXPECT_EQ(ValueOf(attrs.item(1)), "2");
  EXPECT_EQ(attrs.getNamedItem("Id"), attrs.item(1));
  EXPECT_EQ(attrs.getNamedItem("none"), nullptr);

  ZoText value;
  e->getAttributeValue("iD", value);
  EXPECT_STREQ(value.GetTextEx(), "2");
  // value still holds "2" from the call before. A missing attribute clears it, so no old content
  // is left to be taken for a result.
  e->getAttributeValue("missing", value);
  EXPECT_STREQ(value.GetTextEx(), "");
  EXPECT_TRUE(e->hasAttribute("LAST"));
  // The whole name has to match; sharing a beginning with last is not enough.
  EXPECT_FALSE(e->hasAttribute("lastly"));

  // The replaced node goes back to the caller; the same node twice is no replacement.
  auto* fresh = new Attr(doc.get(), "FIRST", "x");
  // FIRST matches first, so the attribute with the value 0 comes out, and from here on the test
  // has to free it.
  std::unique_ptr<Attr> old(e->setAttributeNode(fresh));
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(ValueOf(old.get()), "0");
  // The null matters for ownership: a caller that frees what it gets back would otherwise delete
  // an attribute still in use.
  EXPECT_EQ(e->setAttributeNode(fresh), nullptr);
  EXPECT_EQ(e->getAttributeNode("first"), fresh);

  NodeList list = e->getAttributes();
  // Setting through the list changes the element itself, from three attributes to four. The name
  // is new, so nothing comes back.
  std::unique_ptr<Attr> none(list.setNamedItem(new Attr(doc.get(), "added", "y")));
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(e->getAttributes().getLength(), 4u);
  Append(e, "child");
  NodeList children = e->getChildNodes();
  // The refused attribute was not taken over, so the unique_ptr still frees it.
  std::unique_ptr<Attr> refused(new Attr(doc.get(), "z", "z"));
  EXPECT_EQ(CodeOf([&] { children.setNamedItem(refused.get()); }), 3);  // a child list takes no attributes
}

TEST_F(TreeModelTest, AttributeFlagsCompareWithoutCase) {
  Element* e = Append(doc.get(), "e");
  e->setAttribute("Debug", "true");
  // With two arguments this asks whether the attribute has the given value. Neither the name nor
  // the value depends on case, and a missing attribute counts as a no.
  EXPECT_TRUE(e->getAttribute("Debug", "True"));
  EXPECT_TRUE(e->getAttribute("DEBUG", "TRUE"));
  EXPECT_FALSE(e->getAttribute("Debug", "False"));
  EXPECT_FALSE(e->getAttribute("Trace", "True"));
}

TEST_F(TreeModelTest, NamesAndValuesPerClass) {
  std::unique_ptr<Element> element(doc->createElement("Elem"));
  std::unique_ptr<Text> text(doc->createTextNode("t"));
  std::unique_ptr<CDATASection> cdata(doc->createCDATASection("c"));
  std::unique_ptr<Comment> comment(doc->createComment("note"));
  std::unique_ptr<ProcessingInstruction> pi(doc->createProcessingInstruction("target", "data"));
  DocumentType doctype(doc.get(), "root SYSTEM \"root.dtd\"");

  struct Case {
    const Node* node;
    uint16_t type;
    const char* name;
    const char* value;
  };
  // A CDATA section reports the same name as a text, so the type is what tells them apart. A
  // document type gives its whole text as its name and has no value. The document has neither.
  const Case cases[] = {
      {element.get(), 1, "Elem", ""},    {text.get(), 3, "#text", "t"},
      {cdata.get(), 4, "#text", "c"},    {comment.get(), 8, "#comment", "note"},
      {pi.get(), 7, "target", "data"},   {&doctype, 10, "root SYSTEM \"root.dtd\"", ""},
      {doc.get(), 9, "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.node->getNodeType(), c.type);
    EXPECT_EQ(NameOf(c.node), c.name);
    EXPECT_EQ(ValueOf(c.node), c.value);
  }
  // The document has no owner, not even itself, so code that goes from a node to its document must
  // treat this node on its own.
  EXPECT_EQ(doc->getOwnerDocument(), nullptr);
  EXPECT_EQ(text->getOwnerDocument(), doc.get());
  EXPECT_TRUE(element->isNamed("ELEM"));
  // The name is reported as #text, yet a text does not match it here.
  EXPECT_FALSE(text->isNamed("#text"));

  // Setting a value on an element does nothing and throws nothing.
  element->setNodeValue("ignored");
  EXPECT_EQ(ValueOf(element.get()), "");
  pi->setNodeValue("other");
  EXPECT_EQ(ValueOf(pi.get()), "other");
  text->appendData("u");
  EXPECT_EQ(ValueOf(text.get()), "tu");
}

TEST_F(TreeModelTest, DeepCloneCopiesAttributesAndDescendants) {
  Element* root = Append(doc.get(), "root");
  root->setAttribute("b", "2");
  root->setAttribute("a", "1");
  Element* child = Append(root, "child");
  child->appendChild(doc->createTextNode("text"));
  root->appendChild(doc->createComment("c"));

  // A shallow copy leaves out the children but still carries the attributes.
  std::unique_ptr<Node> shallow(root->cloneNode(false));
  EXPECT_FALSE(shallow->hasChildNodes());
  EXPECT_EQ(shallow->getAttributes().getLength(), 2u);

  std::unique_ptr<Node> deep(root->cloneNode(true));
  // The dump lists attributes in order, so b before a must hold in the copy too. The copy has no
  // parent and belongs to the caller until it is attached.
  EXPECT_EQ(Dump(deep.get()), Dump(root));
  EXPECT_EQ(deep->getParentNode(), nullptr);
  EXPECT_EQ(deep->getOwnerDocument(), doc.get());
  // The copy is independent of the original.
  static_cast<Element*>(deep.get())->setAttribute("a", "changed");
  EXPECT_EQ(ValueOf(root->getAttributeNode("a")), "1");
}

TEST_F(TreeModelTest, CopiesIntoAnotherDocumentBelongToIt) {
  Element* root = Append(doc.get(), "root");
  Append(root, "child")->setAttribute("k", "v");
  std::unique_ptr<Document> other(CreateDocument(false));

  // Unlike cloneNode, this makes the nodes for the given document, and the second argument asks
  // for the descendants too. A child still tied to the old document would break the rule that a
  // tree holds nodes of one document.
  std::unique_ptr<Node> copy(root->copyInto(other.get(), true));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->getOwnerDocument(), other.get());
  EXPECT_EQ(copy->getFirstChild()->getOwnerDocument(), other.get());
  // release gives the copy to the other tree. The append is accepted because the copy already
  // belongs to that document; the original would be refused with code 4.
  other->appendChild(copy.release());
  EXPECT_EQ(Dump(other->getDocumentElement()), Dump(root));

  DocumentType doctype(doc.get(), "root");
  std::unique_ptr<Node> typeCopy(doctype.copyInto(other.get(), false));
  EXPECT_EQ(typeCopy->getOwnerDocument(), other.get());
}

TEST_F(TreeModelTest, DocumentCloneKeepsTheLockSetting) {
  // Both settings are tried, so a copy that fell back to a fixed setting would fail in one of the
  // two rounds.
  for (bool noLock : {false, true}) {
    std::unique_ptr<Document> source(CreateDocument(noLock));
    source->appendChild(source->createComment("head"));
    Element* root = static_cast<Element*>(source->appendChild(source->createElement("root")));
    root->appendChild(source->createTextNode("x"));

    std::unique_ptr<Document> copy(static_cast<Document*>(source->cloneNode(true)));
    EXPECT_EQ(copy->isNoLock(), noLock);
    EXPECT_EQ(Dump(copy.get()), Dump(source.get()));
    // The copied nodes must point to the new document; pointing to source would tie them to an
    // object that can go away first.
    EXPECT_EQ(copy->getDocumentElement()->getOwnerDocument(), copy.get());
    std::unique_ptr<Document> empty(static_cast<Document*>(source->cloneNode(false)));
    EXPECT_FALSE(empty->hasChildNodes());
  }
}

TEST_F(TreeModelTest, ExceptionsAreThrownByValue) {
  // The handler takes a reference to std::exception, so a thrown pointer would not match it. FAIL
  // reports and returns from the test, and is reached when nothing was thrown.
  try {
    doc->removeChild(nullptr);
    FAIL() << "no exception";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("not a child"), std::string::npos);
  }
}

TEST_F(TreeModelTest, LocalTextsPassAsNames) {
  ZoTextLocal<16> name("Local");
  ZoTextLocal<16> empty;
  // The temporary ZoText is gone after this statement, yet the name is read back from the element
  // further down.
  Element* e = doc->createElement(ZoText(name));
  doc->appendChild(e);
  e->setAttribute(ZoText(name), ZoText(empty));
  EXPECT_EQ(NameOf(e), "Local");
  EXPECT_TRUE(e->hasAttribute("local"));
  // An attribute with an empty value exists all the same: hasAttribute finds it, and its node can
  // be asked for the value.
  EXPECT_EQ(ValueOf(e->getAttributeNode("LOCAL")), "");
}

}  // namespace
}  // namespace quorvel::xml::dom1

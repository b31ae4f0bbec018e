#pragma once
// Building the action tree of a program or method from its nested ActionRef
// elements, and the check that runs over every tree of a file after loading.
#include "zaf/action.h"
#include "zaf/action_node.h"

namespace quorvel::zaf {

class ActionFile;

// The name of the root container of every tree.
inline constexpr const char* kRootContainerName = "ContainerSpecif__1";

// Builds the tree of the ActionRef elements under program into root (which
// holds whatever was built when it fails) and adds every action's size to the
// file. 0, -5 without actions or document, -510 or a reader's result.
int BuildActionTree(ActionFile& file, ActionTreePtr& root, xml::dom1::Element* program,
                    xml::dom1::Element* actions, xml::dom1::Element* outputs,
                    xml::dom1::Element* dataSources, xml::dom1::Document* document,
                    const Action::NameMangler& mangler, Request* request);

// Gives every action a unique key and validates its place in the tree; with
// a request each fault is recorded. 0 or -510.
int CheckActionFile(ActionFile& file, Request* request);

// start, then each of its ancestors up to and including the root: the first
// whose name equals name (case ignored); null when none does.
ActionNode* FindContainer(ActionNode* start, const ZoText& name);

}  // namespace quorvel::zaf

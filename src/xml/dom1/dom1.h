#pragma once
// The program's own XML tree: every class and function in one include.
#include "xml/dom1/character_data.h"
#include "xml/dom1/document.h"
#include "xml/dom1/document_type.h"
#include "xml/dom1/dom_exception.h"
#include "xml/dom1/element.h"
#include "xml/dom1/element_helpers.h"
#include "xml/dom1/markup_writer.h"
#include "xml/dom1/node.h"
#include "xml/dom1/parser.h"
#include "xml/dom1/processing_instruction.h"
#include "xml/dom1/rw_lock.h"
#include "xml/dom1/tree_lock.h"

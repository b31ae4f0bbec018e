#pragma once
// The SQL-99 statement tree: node classes, visitor, reserved words and the
// construct factory. Include this header rather than the single node
// headers: the node templates' Accept operations are defined after the
// Visitor.
#include "cppq/sql99/condition_nodes.h"
#include "cppq/sql99/construct.h"
#include "cppq/sql99/construct_factory.h"
#include "cppq/sql99/reserved_word.h"
#include "cppq/sql99/statement_nodes.h"
#include "cppq/sql99/value_nodes.h"
#include "cppq/sql99/visitor.h"

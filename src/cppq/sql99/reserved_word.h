/*
 * Turns one table of words into a fixed set of shared, immutable keyword nodes and a class that
 * compares them by text. The table is an X-macro: whoever expands it passes in another macro,
 * which is applied to each entry. It is expanded once in the class body to declare the constants,
 * once in the source file to define them with their text, and once in All() to collect their
 * addresses. One new entry therefore reaches all three places, and its position sets both
 * construction order and position in All(). A node holds only its text and has no children, so a
 * visit goes to the node alone.
 */
#pragma once
// SQL reserved words as construct nodes. Node classes visit the program-wide
// constants (ReservedWord::SELECT, ReservedWord::AND, ...) as keyword tokens
// between their children; the dialects print no text for them, the keywords
// of the output come from the printing rule of the node that owns them.
#include <string>
#include <vector>

#include "cppq/sql99/construct.h"

// Every reserved word: the member name and the word. A word that a platform
// header defines as an object-like macro gets a trailing underscore
// (NULL_, TRUE_, FALSE_, GROUPING_, BOOLEAN_, NAMES_); END-EXEC is END_EXEC.
#define QUORVEL_CPPQ_RESERVED_WORDS(WORD)                                    \
  WORD(ABSOLUTE, "ABSOLUTE")                                                 \
  WORD(ACTION, "ACTION")                                                     \
  WORD(ADD, "ADD")                                                           \
  WORD(AFTER, "AFTER")                                                       \
  WORD(ALL, "ALL")                                                           \
  WORD(ALLOCATE, "ALLOCATE")                                                 \
  WORD(ALTER, "ALTER")                                                       \
  WORD(AND, "AND")                                                           \
  WORD(ANY, "ANY")                                                           \
  WORD(ARE, "ARE")                                                           \
  WORD(ARRAY, "ARRAY")                                                       \
  WORD(AS, "AS")                                                             \
  WORD(ASC, "ASC")                                                           \
  WORD(ASSERTION, "ASSERTION")                                               \
  WORD(AT, "AT")                                                             \
  WORD(AUTHORIZATION, "AUTHORIZATION")                                       \
  WORD(BEFORE, "BEFORE")                                                     \
  WORD(BEGIN, "BEGIN")                                                       \
  WORD(BETWEEN, "BETWEEN")                                                   \
  WORD(BINARY, "BINARY")                                                     \
  WORD(BIT, "BIT")                                                           \
  WORD(BLOB, "BLOB")                                                         \
  WORD(BOOLEAN_, "BOOLEAN")                                                  \
  WORD(BOTH, "BOTH")                                                         \
  WORD(BREADTH, "BREADTH")                                                   \
  WORD(BY, "BY")                                                             \
  WORD(CALL, "CALL")                                                         \
  WORD(CASCADE, "CASCADE")                                                   \
  WORD(CASCADED, "CASCADED")                                                 \
  WORD(CASE, "CASE")                                                         \
  WORD(CAST, "CAST")                                                         \
  WORD(CATALOG, "CATALOG")                                                   \
  WORD(CHAR, "CHAR")                                                         \
  WORD(CHARACTER, "CHARACTER")                                               \
  WORD(CHECK, "CHECK")                                                       \
  WORD(CLOB, "CLOB")                                                         \
  WORD(CLOSE, "CLOSE")                                                       \
  WORD(COLLATE, "COLLATE")                                                   \
  WORD(COLLATION, "COLLATION")                                               \
  WORD(COLUMN, "COLUMN")                                                     \
  WORD(COMMIT, "COMMIT")                                                     \
  WORD(CONDITION, "CONDITION")                                               \
  WORD(CONNECT, "CONNECT")                                                   \
  WORD(CONNECTION, "CONNECTION")                                             \
  WORD(CONSTRAINT, "CONSTRAINT")                                             \
  WORD(CONSTRAINTS, "CONSTRAINTS")                                           \
  WORD(CONSTRUCTOR, "CONSTRUCTOR")                                           \
  WORD(CONTINUE, "CONTINUE")                                                 \
  WORD(CORRESPONDING, "CORRESPONDING")                                       \
  WORD(CREATE, "CREATE")                                                     \
  WORD(CROSS, "CROSS")                                                       \
  WORD(CUBE, "CUBE")                                                         \
  WORD(CURRENT, "CURRENT")                                                   \
  WORD(CURRENT_DATE, "CURRENT_DATE")                                         \
  WORD(CURRENT_DEFAULT_TRANSFORM_GROUP, "CURRENT_DEFAULT_TRANSFORM_GROUP")   \
  WORD(CURRENT_PATH, "CURRENT_PATH")                                         \
  WORD(CURRENT_ROLE, "CURRENT_ROLE")                                         \
  WORD(CURRENT_TIME, "CURRENT_TIME")                                         \
  WORD(CURRENT_TIMESTAMP, "CURRENT_TIMESTAMP")                               \
  WORD(CURRENT_TRANSFORM_GROUP_FOR_TYPE, "CURRENT_TRANSFORM_GROUP_FOR_TYPE") \
  WORD(CURRENT_USER, "CURRENT_USER")                                         \
  WORD(CURSOR, "CURSOR")                                                     \
  WORD(CYCLE, "CYCLE")                                                       \
  WORD(DATA, "DATA")                                                         \
  WORD(DATE, "DATE")                                                         \
  WORD(DAY, "DAY")                                                           \
  WORD(DEALLOCATE, "DEALLOCATE")                                             \
  WORD(DEC, "DEC")                                                           \
  WORD(DECIMAL, "DECIMAL")                                                   \
  WORD(DECLARE, "DECLARE")                                                   \
  WORD(DEFAULT, "DEFAULT")                                                   \
  WORD(DEFERRABLE, "DEFERRABLE")                                             \
  WORD(DEFERRED, "DEFERRED")                                                 \
  WORD(DELETE, "DELETE")                                                     \
  WORD(DEPTH, "DEPTH")                                                       \
  WORD(DEREF, "DEREF")                                                       \
  WORD(DESC, "DESC")                                                         \
  WORD(DESCRIBE, "DESCRIBE")                                                 \
  WORD(DESCRIPTOR, "DESCRIPTOR")                                             \
  WORD(DETERMINISTIC, "DETERMINISTIC")                                       \
  WORD(DIAGNOSTICS, "DIAGNOSTICS")                                           \
  WORD(DISCONNECT, "DISCONNECT")                                             \
  WORD(DISTINCT, "DISTINCT")                                                 \
  WORD(DO, "DO")                                                             \
  WORD(DOMAIN, "DOMAIN")                                                     \
  WORD(DOUBLE, "DOUBLE")                                                     \
  WORD(DROP, "DROP")                                                         \
  WORD(DYNAMIC, "DYNAMIC")                                                   \
  WORD(EACH, "EACH")                                                         \
  WORD(ELSE, "ELSE")                                                         \
  WORD(ELSEIF, "ELSEIF")                                                     \
  WORD(END, "END")                                                           \
  WORD(END_EXEC, "END-EXEC")                                                 \
  WORD(EQUALS, "EQUALS")                                                     \
  WORD(ESCAPE, "ESCAPE")                                                     \
  WORD(EXCEPT, "EXCEPT")                                                     \
  WORD(EXCEPTION, "EXCEPTION")                                               \
  WORD(EXEC, "EXEC")                                                         \
  WORD(EXECUTE, "EXECUTE")                                                   \
  WORD(EXISTS, "EXISTS")                                                     \
  WORD(EXIT, "EXIT")                                                         \
  WORD(EXTERNAL, "EXTERNAL")                                                 \
  WORD(FALSE_, "FALSE")                                                      \
  WORD(FETCH, "FETCH")                                                       \
  WORD(FIRST, "FIRST")                                                       \
  WORD(FLOAT, "FLOAT")                                                       \
  WORD(FOR, "FOR")                                                           \
  WORD(FOREIGN, "FOREIGN")                                                   \
  WORD(FOUND, "FOUND")                                                       \
  WORD(FREE, "FREE")                                                         \
  WORD(FROM, "FROM")                                                         \
  WORD(FULL, "FULL")                                                         \
  WORD(FUNCTION, "FUNCTION")                                                 \
  WORD(GENERAL, "GENERAL")                                                   \
  WORD(GET, "GET")                                                           \
  WORD(GLOBAL, "GLOBAL")                                                     \
  WORD(GO, "GO")                                                             \
  WORD(GOTO, "GOTO")                                                         \
  WORD(GRANT, "GRANT")                                                       \
  WORD(GROUP, "GROUP")                                                       \
  WORD(GROUPING_, "GROUPING")                                                \
  WORD(HANDLE, "HANDLE")                                                     \
  WORD(HAVING, "HAVING")                                                     \
  WORD(HOLD, "HOLD")                                                         \
  WORD(HOUR, "HOUR")                                                         \
  WORD(IDENTITY, "IDENTITY")                                                 \
  WORD(IF, "IF")                                                             \
  WORD(IMMEDIATE, "IMMEDIATE")                                               \
  WORD(INDICATOR, "INDICATOR")                                               \
  WORD(INITIALLY, "INITIALLY")                                               \
  WORD(INNER, "INNER")                                                       \
  WORD(INOUT, "INOUT")                                                       \
  WORD(INPUT, "INPUT")                                                       \
  WORD(INSERT, "INSERT")                                                     \
  WORD(INT, "INT")                                                           \
  WORD(INTEGER, "INTEGER")                                                   \
  WORD(INTERSECT, "INTERSECT")                                               \
  WORD(INTERVAL, "INTERVAL")                                                 \
  WORD(INTO, "INTO")                                                         \
  WORD(IN, "IN")                                                             \
  WORD(IS, "IS")                                                             \
  WORD(ISOLATION, "ISOLATION")                                               \
  WORD(JOIN, "JOIN")                                                         \
  WORD(KEY, "KEY")                                                           \
  WORD(LANGUAGE, "LANGUAGE")                                                 \
  WORD(LARGE, "LARGE")                                                       \
  WORD(LAST, "LAST")                                                         \
  WORD(LATERAL, "LATERAL")                                                   \
  WORD(LEADING, "LEADING")                                                   \
  WORD(LEAVE, "LEAVE")                                                       \
  WORD(LEFT, "LEFT")                                                         \
  WORD(LEVEL, "LEVEL")                                                       \
  WORD(LIKE, "LIKE")                                                         \
  WORD(LOCAL, "LOCAL")                                                       \
  WORD(LOCALTIME, "LOCALTIME")                                               \
  WORD(LOCALTIMESTAMP, "LOCALTIMESTAMP")                                     \
  WORD(LOCATOR, "LOCATOR")                                                   \
  WORD(LOOP, "LOOP")                                                         \
  WORD(MAP, "MAP")                                                           \
  WORD(MATCH, "MATCH")                                                       \
  WORD(METHOD, "METHOD")                                                     \
  WORD(MINUTE, "MINUTE")                                                     \
  WORD(MODIFIES, "MODIFIES")                                                 \
  WORD(MODULE, "MODULE")                                                     \
  WORD(MONTH, "MONTH")                                                       \
  WORD(NAMES_, "NAMES")                                                      \
  WORD(NATIONAL, "NATIONAL")                                                 \
  WORD(NATURAL, "NATURAL")                                                   \
  WORD(NCHAR, "NCHAR")                                                       \
  WORD(NCLOB, "NCLOB")                                                       \
  WORD(NESTING, "NESTING")                                                   \
  WORD(NEW, "NEW")                                                           \
  WORD(NEXT, "NEXT")                                                         \
  WORD(NO, "NO")                                                             \
  WORD(NONE, "NONE")                                                         \
  WORD(NOT, "NOT")                                                           \
  WORD(NULL_, "NULL")                                                        \
  WORD(NUMERIC, "NUMERIC")                                                   \
  WORD(OBJECT, "OBJECT")                                                     \
  WORD(OF, "OF")                                                             \
  WORD(OLD, "OLD")                                                           \
  WORD(ON, "ON")                                                             \
  WORD(ONLY, "ONLY")                                                         \
  WORD(OPEN, "OPEN")                                                         \
  WORD(OPTION, "OPTION")                                                     \
  WORD(OR, "OR")                                                             \
  WORD(ORDER, "ORDER")                                                       \
  WORD(ORDINALITY, "ORDINALITY")                                             \
  WORD(OUTER, "OUTER")                                                       \
  WORD(OUTPUT, "OUTPUT")                                                     \
  WORD(OUT, "OUT")                                                           \
  WORD(OVERLAPS, "OVERLAPS")                                                 \
  WORD(PAD, "PAD")                                                           \
  WORD(PARAMETER, "PARAMETER")                                               \
  WORD(PARTIAL, "PARTIAL")                                                   \
  WORD(PATH, "PATH")                                                         \
  WORD(PRECISION, "PRECISION")                                               \
  WORD(PREPARE, "PREPARE")                                                   \
  WORD(PRESERVE, "PRESERVE")                                                 \
  WORD(PRIMARY, "PRIMARY")                                                   \
  WORD(PRIOR, "PRIOR")                                                       \
  WORD(PRIVILEGES, "PRIVILEGES")                                             \
  WORD(PROCEDURE, "PROCEDURE")                                               \
  WORD(PUBLIC, "PUBLIC")                                                     \
  WORD(READ, "READ")                                                         \
  WORD(READS, "READS")                                                       \
  WORD(REAL, "REAL")                                                         \
  WORD(RECURSIVE, "RECURSIVE")                                               \
  WORD(REDO, "REDO")                                                         \
  WORD(REF, "REF")                                                           \
  WORD(REFERENCES, "REFERENCES")                                             \
  WORD(REFERENCING, "REFERENCING")                                           \
  WORD(RELATIVE, "RELATIVE")                                                 \
  WORD(RELEASE, "RELEASE")                                                   \
  WORD(REPEAT, "REPEAT")                                                     \
  WORD(RESIGNAL, "RESIGNAL")                                                 \
  WORD(RESTRICT, "RESTRICT")                                                 \
  WORD(RESULT, "RESULT")                                                     \
  WORD(RETURN, "RETURN")                                                     \
  WORD(RETURNS, "RETURNS")                                                   \
  WORD(REVOKE, "REVOKE")                                                     \
  WORD(RIGHT, "RIGHT")                                                       \
  WORD(ROLE, "ROLE")                                                         \
  WORD(ROLLBACK, "ROLLBACK")                                                 \
  WORD(ROLLUP, "ROLLUP")                                                     \
  WORD(ROUTINE, "ROUTINE")                                                   \
  WORD(ROW, "ROW")                                                           \
  WORD(ROWS, "ROWS")                                                         \
  WORD(SAVEPOINT, "SAVEPOINT")                                               \
  WORD(SCHEMA, "SCHEMA")                                                     \
  WORD(SCROLL, "SCROLL")                                                     \
  WORD(SEARCH, "SEARCH")                                                     \
  WORD(SECOND, "SECOND")                                                     \
  WORD(SECTION, "SECTION")                                                   \
  WORD(SELECT, "SELECT")                                                     \
  WORD(SESSION, "SESSION")                                                   \
  WORD(SESSION_USER, "SESSION_USER")                                         \
  WORD(SET, "SET")                                                           \
  WORD(SETS, "SETS")                                                         \
  WORD(SIGNAL, "SIGNAL")                                                     \
  WORD(SIMILAR, "SIMILAR")                                                   \
  WORD(SIZE, "SIZE")                                                         \
  WORD(SMALLINT, "SMALLINT")                                                 \
  WORD(SOME, "SOME")                                                         \
  WORD(SPACE, "SPACE")                                                       \
  WORD(SPECIFIC, "SPECIFIC")                                                 \
  WORD(SPECIFICTYPE, "SPECIFICTYPE")                                         \
  WORD(SQL, "SQL")                                                           \
  WORD(SQLEXCEPTION, "SQLEXCEPTION")                                         \
  WORD(SQLSTATE, "SQLSTATE")                                                 \
  WORD(SQLWARNING, "SQLWARNING")                                             \
  WORD(START, "START")                                                       \
  WORD(STATE, "STATE")                                                       \
  WORD(STATIC, "STATIC")                                                     \
  WORD(SYSTEM_USER, "SYSTEM_USER")                                           \
  WORD(TABLE, "TABLE")                                                       \
  WORD(TEMPORARY, "TEMPORARY")                                               \
  WORD(THEN, "THEN")                                                         \
  WORD(TIME, "TIME")                                                         \
  WORD(TIMESTAMP, "TIMESTAMP")                                               \
  WORD(TIMEZONE_HOUR, "TIMEZONE_HOUR")                                       \
  WORD(TIMEZONE_MINUTE, "TIMEZONE_MINUTE")                                   \
  WORD(TO, "TO")                                                             \
  WORD(TRAILING, "TRAILING")                                                 \
  WORD(TRANSACTION, "TRANSACTION")                                           \
  WORD(TRANSLATION, "TRANSLATION")                                           \
  WORD(TREAT, "TREAT")                                                       \
  WORD(TRIGGER, "TRIGGER")                                                   \
  WORD(TRUE_, "TRUE")                                                        \
  WORD(UNDER, "UNDER")                                                       \
  WORD(UNDO, "UNDO")                                                         \
  WORD(UNION, "UNION")                                                       \
  WORD(UNIQUE, "UNIQUE")                                                     \
  WORD(UNKNOWN, "UNKNOWN")                                                   \
  WORD(UNNEST, "UNNEST")                                                     \
  WORD(UNTIL, "UNTIL")                                                       \
  WORD(UPDATE, "UPDATE")                                                     \
  WORD(USAGE, "USAGE")                                                       \
  WORD(USER, "USER")                                                         \
  WORD(USING, "USING")                                                       \
  WORD(VALUE, "VALUE")                                                       \
  WORD(VALUES, "VALUES")                                                     \
  WORD(VARCHAR, "VARCHAR")                                                   \
  WORD(VARYING, "VARYING")                                                   \
  WORD(VIEW, "VIEW")                                                         \
  WORD(WHEN, "WHEN")                                                         \
  WORD(WHENEVER, "WHENEVER")                                                 \
  WORD(WHERE, "WHERE")                                                       \
  WORD(WHILE, "WHILE")                                                       \
  WORD(WITH, "WITH")                                                         \
  WORD(WITHOUT, "WITHOUT")                                                   \
  WORD(WORK, "WORK")                                                         \
  WORD(WRITE, "WRITE")                                                       \
  WORD(YEAR, "YEAR")                                                         \
  WORD(ZONE, "ZONE")

namespace quorvel::cppq::sql99 {

// A keyword node is a leaf whose identity is its text, not its address or the C++ name of its
// constant. For example, ReservedWord::END_EXEC holds "END-EXEC", and another node built from
// "END-EXEC" equals it although it is a different object. The class passes itself to its Node base
// as a template argument, so the base is instantiated while ReservedWord is still incomplete.
// Anything added to the base that needs the full type, such as its size, must sit inside member
// function bodies, which are instantiated later.
class ReservedWord : public Node<Construct, ReservedWord, 9140> {
 public:
  // Stores the text exactly as given, with no lookup in the word table and no change of case, so
  // ReservedWord("select") is unequal to ReservedWord::SELECT. The table entries are string
  // literals; each becomes a temporary std::string for this parameter, and copying it into the
  // member lets the node outlive that temporary. Because the constructor is explicit, a plain
  // string does not silently turn into a node when it is passed to a function or compared. A node
  // built here by other code is not added to All(), which lists only the constants made from the
  // table.
  explicit ReservedWord(const std::string& word) : word_(word) {}

  // The word in upper case, as listed.
  const std::string& GetWord() const { return word_; }
  // Two reserved words stand for the same word when their texts are equal.
  bool operator==(const ReservedWord& other) const { return word_ == other.word_; }
  // Compares the texts directly rather than calling operator==, so the two must change together:
  // if one began to ignore case and the other did not, a pair of nodes could be equal and unequal
  // at once. The comparison is exact, character by character. ReservedWord("NULL") !=
  // ReservedWord::NULL_ is false, because both hold "NULL", while comparing the addresses of the
  // same two objects would report a difference. Use these operators, not pointers, wherever a node
  // may not be the shared constant itself.
  bool operator!=(const ReservedWord& other) const { return word_ != other.word_; }

  // Calls the visitor's Enter with this node and calls Leave only when Enter returns true. Nothing
  // is visited between the two calls, so the result of Enter decides only whether Leave follows. A
  // visitor that pushes state in Enter and pops it in Leave must return true whenever it has
  // pushed, or its stack stays one level too deep. The method is const, which is what allows the
  // shared constants to be visited. The body lives in the source file, where the visitor header is
  // included; this declaration needs only the name of Visitor.
  void Accept(Visitor& visitor) const override;

  // Every reserved-word constant, in the order of definition.
  static const std::vector<const ReservedWord*>& All();

// Uses only the name and drops the text: the entry for AS becomes "static const ReservedWord AS;"
// here, and the text "AS" is supplied by the matching definition in the source file. The split is
// needed because ReservedWord is still incomplete inside its own body, where a static member of
// that type can be declared but not defined. The semicolon belongs to the macro since the table
// puts no separator between entries. The name is expanded as a macro argument before it is
// substituted, so an entry spelled NULL would declare whatever NULL expands to instead of a member
// called NULL; hence the underscore forms.
#define QUORVEL_CPPQ_DECLARE_WORD(name, word) static const ReservedWord name;
  // Expands the table in the public section, from ABSOLUTE to ZONE, so node classes can name the
  // constants directly. A member name listed twice fails to compile as a redeclaration, but two
  // different names with the same text do compile, compare equal and both appear in All(). The
  // constants are built at run time during start-up, so a global initialiser in another source
  // file may run before them: taking the address of a constant is fine at that point, while
  // reading its word is not. The same care applies to destructors that run at exit. When extending
  // the table, keep the trailing backslash on each entry except the last.
  QUORVEL_CPPQ_RESERVED_WORDS(QUORVEL_CPPQ_DECLARE_WORD)
#undef QUORVEL_CPPQ_DECLARE_WORD

 private:
  // The node's own copy of the text, set once by the constructor and changed by no method of this
  // class. Both comparison operators rest on it alone. GetWord() hands out a reference to this
  // string rather than a copy, so the reference lasts only as long as the node: for a constant
  // that is until its destruction at exit, but for a temporary such as ReservedWord("AS") it ends
  // with the full expression, and the caller must copy the string to keep it.
  std::string word_;
};

}  // namespace quorvel::cppq::sql99

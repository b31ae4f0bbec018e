// The server program.
#include "server/process_entry.h"

int main(int argc, char** argv) { return quorvel::server::RunProcess(argc, argv); }

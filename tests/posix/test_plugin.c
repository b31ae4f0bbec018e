/* Stands in for an object-handler plug-in. */
int InitHandler(void) { return 0; }

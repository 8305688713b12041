// A game that needs a library no system has (libambrevast_gone.so, built beside
// it but never found: it carries no search path). The loader ends it with 127
// before it runs, as it ends a game whose library was removed.

int goneLibraryAnswer();

int main() { return goneLibraryAnswer(); }

// The library gone_helper needs and never finds.

int goneLibraryAnswer() { return 0; }

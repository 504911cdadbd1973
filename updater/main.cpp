// Hands the process arguments straight to UPDTMain and returns its result.
int UPDTMain(int argc, char **argv);

int main(int argc, char **argv) { return UPDTMain(argc, argv); }

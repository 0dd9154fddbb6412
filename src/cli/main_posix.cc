#include "cli/entry.h"

int main(int argc, char** argv) { return RunPakmender(argc, argv); }

#include "desktop/shell.h"

int main(int argc, char** argv) { return kelvo::desktop::run_desktop(argc, argv); }

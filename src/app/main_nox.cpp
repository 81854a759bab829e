// mirant-nox: the relay for servers, always headless, built without the
// window and without any Qt GUI library.
#include "app/program_main.h"

int main(int argc, char** argv) { return mirant::app::ProgramMain(argc, argv, nullptr); }

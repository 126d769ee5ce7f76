/*
 * Starts the program by handing the command line to RunKyGUI.
 */
#include "gui/GuiApp.h"

int main(int argc, char** argv) { return ky::RunKyGUI(argc, argv); }

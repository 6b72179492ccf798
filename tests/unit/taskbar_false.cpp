// Must not build: the main window owns the taskbar button on every backend.
#include "forms.h"

int main() {
    Application->MainFormOnTaskBar = false;
}

/*
 * Sets up the application, creates its form, then runs it.
 */
#include "fmLumenvaldora.h"

int main() {
    Application->Initialize();
    Application->MainFormOnTaskBar = true;
    Application->CreateForm<TfrmLumenvaldora>(frmLumenvaldora);
    Application->Run();
    return 0;
}

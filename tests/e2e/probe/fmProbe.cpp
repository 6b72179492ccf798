/*
 * Gives the four probe windows their published button and click handler; every handler goes
 * through the one Change, so a click does the same in each.
 */
#include "fmProbe.h"

namespace {
void Change(TForm& form, TButton& button) {
    form.Caption = "Changed";
    // Adds to the present width, so every further click widens the window again.
    form.ClientWidth = form.ClientWidth + 100;
    form.Color = clNavy;
    button.Caption = "Done";
}
} // namespace

// The header undefines its macro of this name after declaring the classes, so the name is free
// here for their definitions.
#define PROBE_FORM(Class)                                                                          \
    PL_PUBLISHED_CLASS(Class, PUBLISHED(btnChange), PUBLISHED(btnChangeClick));                    \
    void Class::btnChangeClick(TObject*) {                                                         \
        Change(*this, *btnChange);                                                                 \
    }

PROBE_FORM(TfrmNone)
PROBE_FORM(TfrmSingle)
PROBE_FORM(TfrmDialog)
PROBE_FORM(TfrmSizeable)

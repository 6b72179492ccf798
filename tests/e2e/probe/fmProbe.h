// Windows unlike the catalogue's, for the tests of what the class library does with every
// setting: frames other than the resizable one, none centred, and a window whose settings
// change once it is shown.
#pragma once

#include "forms.h"

// One button; its click changes the caption, the client area's width, the background and
// its own caption.
#define PROBE_FORM(Class)                                                                          \
    class Class : public TForm {                                                                   \
    public:                                                                                        \
        TButton* btnChange = nullptr;                                                              \
        void btnChangeClick(TObject* Sender);                                                      \
        using TForm::TForm;                                                                        \
        static const TMetaClass& ClassInfo();                                                      \
    }

PROBE_FORM(TfrmNone);
PROBE_FORM(TfrmSingle);
PROBE_FORM(TfrmDialog);
PROBE_FORM(TfrmSizeable);
#undef PROBE_FORM

// The catalogue window: its controls come from fmLumenvaldora.form, bound by name.
#pragma once

#include "forms.h"

class TfrmLumenvaldora : public TForm {
public: // published
    TLabel* lblTitle = nullptr;
    TLabel* lblDescription = nullptr;
    TImage* imgMountains = nullptr;
    TImage* imgCoast = nullptr;
    TLabel* lblMountains = nullptr;
    TLabel* lblCoast = nullptr;
    TLabel* lblStatus = nullptr;
    TButton* btnShowDetails = nullptr;
    void btnShowDetailsClick(TObject* Sender);

public:
    using TForm::TForm;
    static const TMetaClass& ClassInfo();
};

extern TfrmLumenvaldora* frmLumenvaldora;

// A Windows program whose form has no window description: the layer cannot build its window,
// and the Wine tests see how that failure reaches a person who has no terminal.
#include "forms.h"

class TfrmBare : public TForm {
public: // published
    TButton* btnNothing = nullptr;

public:
    using TForm::TForm;
    static const TMetaClass& ClassInfo();
};

PL_PUBLISHED_CLASS(TfrmBare, PUBLISHED(btnNothing));

TfrmBare* frmBare = nullptr;

int main() {
    Application->Initialize();
    Application->CreateForm<TfrmBare>(frmBare);
    Application->Run();
    return 0;
}

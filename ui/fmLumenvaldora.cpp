/*
 * Publishes the catalogue window's controls and click handler by name; a click only replaces the
 * status label's text.
 */
#include "fmLumenvaldora.h"

TfrmLumenvaldora* frmLumenvaldora = nullptr;

PL_PUBLISHED_CLASS(TfrmLumenvaldora, PUBLISHED(lblTitle), PUBLISHED(lblDescription),
                   PUBLISHED(imgMountains), PUBLISHED(imgCoast), PUBLISHED(lblMountains),
                   PUBLISHED(lblCoast), PUBLISHED(lblStatus), PUBLISHED(btnShowDetails),
                   PUBLISHED(btnShowDetailsClick));

void TfrmLumenvaldora::btnShowDetailsClick(TObject* /*Sender*/) {
    // The count is literal text, so it must be edited by hand if pictures are added.
    lblStatus->SetCaption("Two landscape illustrations in the catalog.");
}

// Two example cards for the onboarding tutorial, added only to an empty
// history strip: a link to the tutorial page and a welcome card in markdown.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "database/database.h"

namespace tandrell::shell {

// The welcome card's text (627 bytes of markdown).
extern const std::string_view kWelcomeText;

// "/tutorial" on the product's website: the product service's address when
// it is a secure one, else the product's own site.
std::string tutorial_page_url();

// Counts the history strip; when it is empty, stores the link card, then the
// welcome card (so the welcome card is the newer one).
Status seed_tutorial_data(Database& db, const std::string& tutorial_url);

}  // namespace tandrell::shell

// Reads one item through LibsecretStore on whatever session bus the environment names and prints
// what the store said: the libsecret client keeps one bus connection per process, so a test that
// needs another bus runs this in a process of its own.
#include "Platform/Secret/LibsecretStore.h"

#include <cstdio>

int main()
{
    LibsecretStore store;
    const char *outcome = "found";
    switch (store.lookup(QStringLiteral("app.dictane.probe"), QStringLiteral("openAIAPIKey")).outcome) {
    case SecretLookup::Outcome::found:
        break;
    case SecretLookup::Outcome::notFound:
        outcome = "notFound";
        break;
    case SecretLookup::Outcome::locked:
        outcome = "locked";
        break;
    case SecretLookup::Outcome::unavailable:
        outcome = "unavailable";
        break;
    }
    std::puts(outcome);
    return 0;
}

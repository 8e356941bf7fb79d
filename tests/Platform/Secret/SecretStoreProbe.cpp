// Reads one item through LibsecretStore on whatever session bus the environment names and prints
// what the store said: the libsecret client keeps one bus connection per process, so a test that
// needs another bus runs this in a process of its own. With the argument "store" it writes the
// item first and prints whether that was "stored" or "refused"; with "unlock" it asks the store to
// unlock instead and prints only how that ended.
#include "Platform/Secret/LibsecretStore.h"

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    LibsecretStore store;
    if (argc > 1 && std::strcmp(argv[1], "unlock") == 0) {
        switch (store.unlock()) {
        case SecretStore::UnlockOutcome::unlocked:
            std::puts("unlocked");
            break;
        case SecretStore::UnlockOutcome::dismissed:
            std::puts("dismissed");
            break;
        case SecretStore::UnlockOutcome::failed:
            std::puts("failed");
            break;
        }
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "store") == 0) {
        try {
            store.store(QStringLiteral("app.dictane.probe"), QStringLiteral("openAIAPIKey"),
                QStringLiteral("Dictane probe"), QByteArray("sk-probe"));
            std::fputs("stored ", stdout);
        } catch (const SecretStoreError &) {
            std::fputs("refused ", stdout);
        }
    }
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

/*
 * Turns the chosen rewrite strength into the model identifier of an OpenAI request.
 */
#include "Services/LLMBackend.h"

QString rawValue(RewriteModel model)
{
    switch (model) {
    case RewriteModel::standard:
        return QStringLiteral("gpt-4o-mini");
    case RewriteModel::strong:
        return QStringLiteral("gpt-4o");
    }
    return {};
}

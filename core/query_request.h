#pragma once
// The parameters of one query as its query window holds them: filled from the request editor and the chosen
// model, read by the request assembly and the query block of the page.

#include <QString>

#include <cstdint>

struct QueryRequest {
    int chatId = 0; // chat node of the query; used only while chat mode is on
    QString text; // the query text
    QString model; // the service's model id, provider/model
    QString modelName;
    QString modelPrename;
    QString inputModalities;
    QString systemPrompt; // the instruction text; under 10 characters the built-in prompt is sent
    QString attachments; // file paths separated by ';'
    int reasoningLevel = -1; // -1 no reasoning member, 0 off, 1..5 effort
    int maxTokens = 0;
    double temperature = 0.0;
    double topP = 0.0;
    double outputPrice = 0.0; // above 0: a paid model
    std::uint64_t sendId = 0; // the same for the requests of one send to several models (NewSendId); 0: alone
};

// A submission as the game's client makes it, for the tests and board_peer:
// the JSON part (name, key, ticket, claim, signature) signed over its parts
// as given, and the run, sent as multipart/form-data.
#pragma once
#include <curl/curl.h>
#include <sodium.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "board/board_rules.h"
#include "board/board_run.h"
#include "board/client/board_key.h"

struct Submission {
    nlohmann::json meta;
    std::string metaText;  // sent instead of meta when set (a forgery's)
    std::string run;
};

inline nlohmann::json claimJson(const std::vector<FrameLap>& laps) {
    nlohmann::json claim = nlohmann::json::array();
    for (const FrameLap& lap : laps) {
        nlohmann::json splits = nlohmann::json::array();
        for (int s = 1; s < MAX_SEGMENTS; ++s) splits.push_back(lap.splits[s]);
        claim.push_back({{"frames", lap.frames}, {"splits", splits}, {"device", lap.pad ? "pad" : "keyboard"}});
    }
    return claim;
}

inline Submission signedSubmission(const BoardKeyPair& key, const std::string& name, const std::string& ticket,
                                   const std::string& runBytes, const std::vector<FrameLap>& claim) {
    const std::string message = submissionMessage(name, ticket, claimText(claim), digestHex(runBytes));
    Submission s;
    s.meta = {{"name", name},
              {"key", publicKeyBase64(key)},
              {"ticket", ticket.empty() ? nlohmann::json(nullptr) : nlohmann::json(ticket)},
              {"claim", claimJson(claim)},
              {"signature", signBase64(key, message)}};
    s.run = runBytes;
    return s;
}

inline size_t keepReplyBytes(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// POSTs it to URL/v1/submissions; the HTTP status (0 without an answer).
inline long postSubmission(CURL* curl, const std::string& base, const Submission& s, std::string& reply) {
    reply.clear();
    const std::string meta = s.metaText.empty() ? s.meta.dump() : s.metaText;
    curl_mime* form = curl_mime_init(curl);
    curl_mimepart* part = curl_mime_addpart(form);
    curl_mime_name(part, "submission");
    curl_mime_data(part, meta.data(), meta.size());
    curl_mime_type(part, "application/json");
    part = curl_mime_addpart(form);
    curl_mime_name(part, "run");
    curl_mime_data(part, s.run.data(), s.run.size());
    curl_mime_type(part, "application/octet-stream");
    curl_easy_setopt(curl, CURLOPT_URL, (base + "/v1/submissions").c_str());
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, form);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keepReplyBytes);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    long status = 0;
    if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, nullptr);
    curl_mime_free(form);
    return status;
}

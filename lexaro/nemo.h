/* The C interface of lexaro: English spoken/written normalisation, custom rules and grammar
 * normalisation in seven languages. Arguments are NUL-terminated UTF-8; every returned string is
 * newly allocated and released with nemo_free_string, except the static version string. NULL means a
 * NULL or non-UTF-8 argument, an unknown language code, or a result that would hold a NUL byte. */
#ifndef LEXARO_NEMO_H
#define LEXARO_NEMO_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Spoken to written, the whole text as one span. */
char *nemo_normalize(const char *text);
/* Spoken to written, sentence by spans of up to 16 tokens. */
char *nemo_normalize_sentence(const char *text);
/* Flags: nonzero is on. max_span 0 means 16. */
char *nemo_normalize_sentence_with_options(const char *text, int32_t aviation, uint32_t max_span,
                                           int32_t keep_second);
/* Written to spoken, the whole text as one span. */
char *nemo_tn_normalize(const char *text);
/* Written to spoken, sentence by spans of up to 16 tokens. */
char *nemo_tn_normalize_sentence(const char *text);
/* Grammar normalisation; lang is exactly one of "en", "de", "es", "fr", "hi", "ja", "zh". */
char *nemo_tn_fst(const char *text, const char *lang);

/* Custom spoken-to-written rules, shared by the whole process. */
void nemo_add_rule(const char *spoken, const char *written);
bool nemo_remove_rule(const char *spoken);
void nemo_clear_rules(void);
size_t nemo_rule_count(void);

/* "0.3.0", static: never pass it to nemo_free_string. */
const char *nemo_version(void);
/* Releases a string returned above; NULL does nothing. */
void nemo_free_string(char *s);

#ifdef __cplusplus
}
#endif

#endif /* LEXARO_NEMO_H */

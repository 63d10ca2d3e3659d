/* Compiled as C: keeps lexaro/nemo.h valid C and calls every function from C. */
#include "lexaro/nemo.h"

#include <string.h>

int lexaro_test_c_calls(void) {
    int failures = 0;
    char *out = nemo_normalize("twenty five");
    failures += out == NULL || strcmp(out, "25") != 0;
    nemo_free_string(out);
    out = nemo_normalize_sentence("I have twenty five");
    failures += out == NULL || strcmp(out, "I have 25") != 0;
    nemo_free_string(out);
    out = nemo_normalize_sentence_with_options("twenty twenty", 1, 0, 0);
    failures += out == NULL || strcmp(out, "2020") != 0;
    nemo_free_string(out);
    out = nemo_tn_normalize("21st");
    failures += out == NULL || strcmp(out, "twenty first") != 0;
    nemo_free_string(out);
    out = nemo_tn_normalize_sentence("I have 3");
    failures += out == NULL || strcmp(out, "I have three") != 0;
    nemo_free_string(out);
    out = nemo_tn_fst("hello", "en");
    failures += out == NULL;
    nemo_free_string(out);
    nemo_add_rule("c rule", "C");
    failures += nemo_rule_count() != 1;
    failures += !nemo_remove_rule("c rule");
    nemo_clear_rules();
    failures += nemo_rule_count() != 0;
    failures += strcmp(nemo_version(), "0.3.0") != 0;
    nemo_free_string(NULL);
    return failures;
}

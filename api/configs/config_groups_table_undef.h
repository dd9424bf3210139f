// Ends one expansion of config_groups_table.def: undefines its row macros, so the next
// expansion can define them afresh. Included right after each expansion (no include guard).
#undef KYVO_CONFIG_GROUP_END
#undef KYVO_CONFIG_ENUM
#undef KYVO_CONFIG_FLAG
#undef KYVO_CONFIG_INT
#undef KYVO_CONFIG_REAL
#undef KYVO_CONFIG_GROUP_BEGIN

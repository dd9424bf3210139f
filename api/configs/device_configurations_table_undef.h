// Ends one expansion of device_configurations_table.def (no include guard).
#undef KYVO_DEVICE_CONFIGURATION_END
#undef KYVO_DEVICE_CONFIGURATION_GROUP
#undef KYVO_DEVICE_CONFIGURATION_BEGIN

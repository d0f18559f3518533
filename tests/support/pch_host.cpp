// Nothing: this target only makes the precompiled header that the test executables share.

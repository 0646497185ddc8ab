# No natives: every routine of this guest runs translated.

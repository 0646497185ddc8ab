# The demo movie player: no facts beyond what the translator finds.

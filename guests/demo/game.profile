# The demo game program: no facts beyond what the translator finds.

# The movie player PLAVEK.EXE of the game CD, loaded at 3000000h.  Facts the
# translator cannot find in the file itself: none so far.

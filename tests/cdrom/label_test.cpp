/* A build with the game module's disc label: the volume descriptor carries
 * it, cut to 32 characters. */
#include "cd_fixture.h"

static const char *label_text = "XANDREL_QUENDAR_PC";

const char *game_cd_label(void) { return label_text; }

class Label : public CdTest {};

TEST_F(Label, VolumeDescriptorCarriesTheGameLabel)
{
    cpu.ebx = PVD_AT;
    cpu.edx = 0;
    int2f(0x1505);
    EXPECT_EQ(guest_bytes(PVD_AT + 40, 32), "XANDREL_QUENDAR_PC" + std::string(14, ' '));

    label_text = "A_LABEL_OF_MORE_THAN_THIRTY_TWO_CHARACTERS";
    int2f(0x1505);
    EXPECT_EQ(guest_bytes(PVD_AT + 40, 32), "A_LABEL_OF_MORE_THAN_THIRTY_TWO_");
    EXPECT_EQ(guest_read8(PVD_AT + 72), 0u);
    label_text = "XANDREL_QUENDAR_PC";
}

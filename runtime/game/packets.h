/* packets.h: natives of the game's draw packets and rasterizer entries. */
#ifndef QUENDAR_PACKETS_H
#define QUENDAR_PACKETS_H

#include "rt.h"

void N_pk_line(void);
void N_pk_f3(void);
void N_pk_4498dc(void);
void N_pk_449dd0(void);
void N_pk_quad(void);
void N_rect(void);
void N_pk_sprite2(void);
void N_tri(void);
void N_pk_tile(void);
void N_pk_sprt(void);
void N_pk_bar(void);

#endif

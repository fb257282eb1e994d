#!/usr/bin/env python3
# Writes the EDID fixtures of the display tests (run in this folder). The
# monitors are made up: maker "SIM". The malformed ones are the good ones
# broken in one place each.
def pnp(s):
    v=((ord(s[0])-64)<<10)|((ord(s[1])-64)<<5)|(ord(s[2])-64)
    return [v>>8, v&0xFF]
def dtd(clock10k, ha, hb, va, vb, hso, hsw, vso, vsw, hmm, vmm, flags=0x1E):
    return [clock10k&0xFF, clock10k>>8, ha&0xFF, hb&0xFF, ((ha>>8)<<4)|(hb>>8), va&0xFF, vb&0xFF, ((va>>8)<<4)|(vb>>8),
            hso&0xFF, hsw&0xFF, ((vso&0xF)<<4)|(vsw&0xF), ((hso>>8)<<6)|((hsw>>8)<<4)|((vso>>4)<<2)|(vsw>>4),
            hmm&0xFF, vmm&0xFF, ((hmm>>8)<<4)|(vmm>>8), 0, 0, flags]
def text(tag, s):
    b=s.encode()+b'\n'
    b=b+b' '*(13-len(b))
    return [0,0,0,tag,0]+list(b[:13])
def ranges(vmin,vmax,hmin,hmax,pclk10):
    return [0,0,0,0xFD,0,vmin,vmax,hmin,hmax,pclk10,0,0x0A,0x20,0x20,0x20,0x20,0x20,0x20]
def base(mfg, product, serial, week, year, inp, hcm, vcm, features, est, std, descs, ext):
    e=[0,0xFF,0xFF,0xFF,0xFF,0xFF,0xFF,0]+pnp(mfg)+[product&0xFF, product>>8]+[serial&0xFF,(serial>>8)&0xFF,(serial>>16)&0xFF,serial>>24]
    e+=[week, year-1990, 1, 3, inp, hcm, vcm, 0x78, features]
    e+=[0xEE,0x91,0xA3,0x54,0x4C,0x99,0x26,0x0F,0x50,0x54]
    e+=est
    e+=std+[0x01,0x01]*(8-len(std)//2)
    for d in descs: e+=d
    e+=[ext]
    e+=[(256-sum(e)%256)%256]
    assert len(e)==128
    return e
def checksum(block):
    block[127]=(256-sum(block[:127])%256)%256
    return block
crt=base('SIM',0x1701,0x1001,10,2008,0x0E,34,27,0x2E,[0x21,0x08,0x00],[0x81,0x80],
  [dtd(10800,1280,408,1024,42,48,112,1,3,338,270), ranges(56,76,30,81,14), text(0xFC,'SIM CRT 17'), text(0xFF,'CRT0001')],0)
panel=base('SIM',0x0E56,0,1,2010,0x80,31,17,0x0E,[0x00,0x00,0x00],[],
  [dtd(7200,1366,160,768,22,48,32,3,5,309,174,0x18), ranges(59,61,47,49,8), text(0xFC,'SIM PANEL 14'), text(0xFE,'SIM140PANEL')],0)
hdmi=base('SIM',0x2001,0x2002,20,2012,0x80,51,29,0x0E,[0x21,0x08,0x00],[0xD1,0xC0,0x81,0xC0],
  [dtd(14850,1920,280,1080,45,88,44,4,5,510,287), ranges(56,61,15,68,15), text(0xFC,'SIM HDMI TV'), text(0xFF,'HDMI0001')],1)
blocks=[0x43,0x90,0x04,0x03, 0x23,0x09,0x07,0x07, 0x83,0x01,0x00,0x00, 0x65,0x03,0x0C,0x00,0x10,0x00, 0xE2,0x00,0xC0]
cea=[0x02,0x03,4+len(blocks),0xF1]+blocks
cea+=dtd(7425,1280,370,720,30,110,40,5,5,510,287)
cea+=[0]*(127-len(cea))
cea.append(0); cea=checksum(cea)
full=hdmi+cea
def write(name, data): open(name,'wb').write(bytes(data))
write('analogue_crt.bin', crt)
write('panel.bin', panel)
write('hdmi_cea.bin', full)
bad=list(crt); bad[127]^=0x55; write('bad_checksum.bin', bad)
bh=list(crt); bh[1]=0x00; bh=checksum(bh); write('bad_header.bin', bh)
c3=list(crt); c3[126]=3; c3=checksum(c3); write('count3_one_block.bin', c3)
write('short64.bin', crt[:64])
be=list(full); be[200]^=0x01; write('hdmi_bad_extension.bin', be)

# Review fixtures: monitors whose extensions sit past block 1, interlaced
# and fast timings, a multisync CRT, an EDID of another version.
def base14(mfg, product, serial, inp, hcm, vcm, features, est, std, descs, ext, rev=4):
    e=base(mfg, product, serial, 12, 2016, inp, hcm, vcm, features, est, std, descs, ext)
    e[19]=rev
    return checksum(e[:127]+[0])
def displayid():
    b=[0x70,0x12,0x00,0x03,0x00]
    b.append((256-sum(b[1:5])%256)%256)
    b+=[0]*(127-len(b))
    return checksum(b+[0])
# An HDMI monitor with a block map in block 1, its CEA block in block 2 and
# a DisplayID block in block 3.
hdmi_map=list(hdmi); hdmi_map[126]=3; hdmi_map=checksum(hdmi_map)
bmap=[0xF0,0x02,0x70]+[0]*124
bmap=checksum(bmap+[0])
write('hdmi_block_map.bin', hdmi_map+bmap+cea+displayid())
# A DisplayPort monitor, 2560 x 1440, with a DisplayID extension.
dp=base14('SIM',0x3001,0x3002,0xA5,60,34,0x1A,[0x21,0x08,0x00],[0xD1,0xC0],
  [dtd(24150,2560,160,1440,41,48,32,3,5,597,336,0x1A), ranges(50,75,30,90,25), text(0xFC,'SIM DP 27'), text(0xFF,'DP0001')],1)
write('dp_extension.bin', dp+displayid())
# A digital television whose preferred timing is 1920 x 1080 interlaced
# (74.25 MHz, 540-line fields), 1280 x 720 progressive second.
tv1080i=base('SIM',0x2101,0x2102,30,2012,0x80,51,29,0x0A,[0x21,0x08,0x00],[],
  [dtd(7425,1920,280,540,22,88,44,2,5,510,287,0x9E), dtd(7425,1280,370,720,30,110,40,5,5,510,287),
   ranges(50,61,15,46,8), text(0xFC,'SIM TV 1080I')],0)
write('interlaced_1080i.bin', tv1080i)
# A 165 Hz panel (EDID 1.4): 1920 x 1080 at 165 Hz preferred, 60 Hz second;
# its range reaches 165 Hz.
fast=base14('SIM',0x4001,0x4002,0xA5,53,30,0x1A,[0x21,0x08,0x00],[],
  [dtd(38130,1920,160,1080,31,48,32,3,5,527,296,0x1A), dtd(14850,1920,280,1080,45,88,44,4,5,527,296,0x1A),
   ranges(48,165,30,185,39), text(0xFC,'SIM FAST 165')],0)
write('panel_165hz.bin', fast)
# A multisync CRT: 1280 x 1024 at 60 Hz preferred, 1600 x 1200 larger (a
# standard timing), 640 x 480 and 1024 x 768 smaller.
multi=base('SIM',0x1801,0x1802,14,2006,0x0E,36,27,0x2E,[0x21,0x08,0x00],[0xA9,0x40],
  [dtd(10800,1280,408,1024,42,48,112,1,3,360,270), ranges(50,85,30,94,17), text(0xFC,'SIM MULTISYNC'), text(0xFF,'CRT0002')],0)
write('multisync_crt.bin', multi)
# analogue_crt.bin as an EDID of version 2.
v2=list(crt); v2[18]=2; v2=checksum(v2); write('version2.bin', v2)

# The digital-output fixtures: the HDMI television listing VIC 16 (native),
# 4, 3 and 2 (720 x 480 in both aspects), and two broken copies whose CEA
# block is cut short inside: a video data block running past the data
# area, and a data area that claims the whole block.
def cea_block(data_blocks):
    c=[0x02,0x03,4+len(data_blocks),0xF1]+data_blocks
    c+=dtd(7425,1280,370,720,30,110,40,5,5,510,287)
    c+=[0]*(127-len(c))
    c.append(0)
    return checksum(c)
audio_blocks=[0x44,0x90,0x04,0x03,0x02, 0x23,0x09,0x07,0x07, 0x83,0x01,0x00,0x00, 0x65,0x03,0x0C,0x00,0x10,0x00]
write('hdmi_audio.bin', hdmi+cea_block(audio_blocks))
overrun=list(audio_blocks); overrun[0]=0x5F
write('hdmi_audio_overrun.bin', hdmi+cea_block(overrun))
wide=cea_block(audio_blocks); wide[2]=0xFF; wide=checksum(wide)
write('hdmi_audio_wide.bin', hdmi+wide)

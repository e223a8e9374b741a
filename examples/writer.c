/* A record writer: centres the pointer on a 1920x1080 screen and clicks. */
#include <fcntl.h>
#include <stdint.h>
#include <unistd.h>

static void put32(unsigned char *p, int32_t value)
{
    uint32_t u = (uint32_t)value; /* little-endian, whatever the host */
    for (int i = 0; i < 4; i++)
        p[i] = (unsigned char)(u >> (8 * i));
}

static int send_record(int fd, uint16_t buttons, int32_t x, int32_t y, int32_t move,
                       int32_t left, int32_t top, int32_t width, int32_t height)
{
    unsigned char r[32] = {0}; /* bytes 2-3 are reserved */
    r[0] = (unsigned char)buttons;
    r[1] = (unsigned char)(buttons >> 8);
    put32(r + 4, x);
    put32(r + 8, y);
    put32(r + 12, move);
    put32(r + 16, left);
    put32(r + 20, top);
    put32(r + 24, width);
    put32(r + 28, height);
    /* One write per record: up to 4096 bytes are never split or mixed. */
    return write(fd, r, sizeof r) == (ssize_t)sizeof r ? 0 : -1;
}

int main(void)
{
    int fd = open("/opt/kavrenot/comReadPipe", O_WRONLY); /* waits for the daemon */
    if (fd < 0)
        return 1;
    send_record(fd, 0x0, 32768, 32768, 1, 0, 0, 1920, 1080); /* move to the centre */
    send_record(fd, 0x1, 32768, 32768, 1, 0, 0, 1920, 1080); /* press button 1 */
    send_record(fd, 0x2, 32768, 32768, 1, 0, 0, 1920, 1080); /* release it */
    close(fd);
    return 0;
}

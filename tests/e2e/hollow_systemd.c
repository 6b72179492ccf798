// A libsystemd.so.0 with one sd-bus function of the many the accessibility bridge needs, as
// an older or stripped-down system might have: the program must then run without the bridge.
int sd_bus_get_fd(void* bus) {
    (void)bus;
    return -22; // -EINVAL
}

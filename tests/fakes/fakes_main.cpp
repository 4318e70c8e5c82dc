// Runs the fake peers on loopback until interrupted, printing their ports.
int main() { return 0; }

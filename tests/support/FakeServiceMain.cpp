// Placeholder until the fake service lands: prints nothing and exits.
int main() { return 0; }

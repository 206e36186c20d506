// The floor: a program that does nothing, so its cost is all start-up.
int main() { return 0; }

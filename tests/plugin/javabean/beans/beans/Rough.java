package beans;

/** A bean that misbehaves: it ends the VM, or never returns. */
public class Rough {
    public Rough() {}

    public String leave(int status) {
        System.exit(status);
        return "still here";
    }

    public String halt(int status) {
        Runtime.getRuntime().halt(status);
        return "still here";
    }

    /** Ends the VM from a thread of its own and reports what that thread met. */
    public String leaveLater(int status) throws InterruptedException {
        final String[] met = {"nothing"};
        Thread leaver = new Thread(() -> {
            try {
                System.exit(status);
            } catch (SecurityException refused) {
                met[0] = "refused";
            }
        });
        leaver.start();
        leaver.join();
        return met[0];
    }

    /** Computes for ever. */
    public long spin() {
        long n = 0;
        while (n >= 0) {
            n = (n + 1) % 1000;
        }
        return n;
    }

    /** Sleeps for ever. */
    public String sleep() throws InterruptedException {
        Thread.sleep(Long.MAX_VALUE);
        return "woke";
    }

    /** Swallows interrupts and sleeps on. */
    public String deaf() {
        while (true) {
            try {
                Thread.sleep(60000);
            } catch (InterruptedException ignored) {
                // sleeps again
            }
        }
    }

    /** A short nap: fails when the thread still carries an interrupt. */
    public String nap(int milliseconds) throws InterruptedException {
        Thread.sleep(milliseconds);
        return "rested";
    }
}

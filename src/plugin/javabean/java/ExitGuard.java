// The Java VM runs inside the server process: an exit of the VM
// (System.exit, Runtime.exit, Runtime.halt) would end the server. The guard
// refuses every exit, whichever thread asks, with a SecurityException that
// the asking code sees; everything else is allowed as without a security
// manager, except removing the guard. The native plug-in installs it once
// and logs each refusal through exitRefused.

import java.security.Permission;

@SuppressWarnings("removal")
public final class ExitGuard extends SecurityManager {
    private static boolean installed;

    private ExitGuard() {
    }

    /** Registered by the plug-in; logs one refused exit in the server's event log. */
    private static native void exitRefused(int status, String thread);

    /** Installs the guard unless it is in place; false when the VM refuses it. */
    public static synchronized boolean install() {
        if (installed) {
            return true;
        }
        try {
            System.setSecurityManager(new ExitGuard());
            installed = true;
        } catch (UnsupportedOperationException | SecurityException refused) {
            installed = false;
        }
        return installed;
    }

    @Override
    public void checkExit(int status) {
        try {
            exitRefused(status, Thread.currentThread().getName());
        } catch (UnsatisfiedLinkError unloaded) {
            // The plug-in is gone (the server is stopping): refused all the same.
        }
        throw new SecurityException("System.exit(" + status + ") refused: the Java VM runs inside the server");
    }

    @Override
    public void checkPermission(Permission permission) {
        if (permission instanceof RuntimePermission && "setSecurityManager".equals(permission.getName())) {
            throw new SecurityException("The server's security manager stays in place");
        }
    }

    @Override
    public void checkPermission(Permission permission, Object context) {
        checkPermission(permission);
    }
}
